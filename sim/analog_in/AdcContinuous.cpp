// The converter's continuous acquisition: endless scan starts paced by counter 2 or by
// two divisors of the root clock, a FIFO of the device's size that loses conversions
// when the host reads too slowly, and the stop that reports the bytes still held.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kavrix/kavrix_errors.h"
#include "sim/Device.h"
#include "sim/analog_in/AdcModel.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kStartClocked = 0xC5;
constexpr std::uint8_t kStartPayload[4] = {0x07, 0x00, 0x00, 0x01};
constexpr std::uint8_t kStopPayload[4] = {0x02, 0x00, 0x02, 0x00};
constexpr double kRootClockHz = 10e6;  // the bulk A/D products' counter clock

bool Is(std::span<const std::uint8_t> data, const std::uint8_t (&bytes)[4]) {
  return data.size() == 4 && std::equal(data.begin(), data.end(), bytes);
}
}  // namespace

Handled AdcModel::ContinuousControl(const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  if (s.request == kArmOrFrames && s.In() && s.length == 4) {
    // After the stop: the bytes the FIFO still holds.
    const auto held = static_cast<std::uint32_t>(fifo_.size());
    reply = {static_cast<std::uint8_t>(held), static_cast<std::uint8_t>(held >> 8), static_cast<std::uint8_t>(held >> 16),
             static_cast<std::uint8_t>(held >> 24)};
    return Handled::Yes;
  }
  if (s.request == kArmOrFrames && !s.In() && Is(data, kStartPayload)) {
    StartContinuous(0.0);
    return Handled::Yes;
  }
  if (s.request == kArmOrFrames && !s.In() && Is(data, kStopPayload)) {
    // Conversions up to the stop are in the FIFO; the host drains them.
    if (continuous_) ProduceContinuous(Now(), lastCounterHz_);
    continuous_ = false;
    return Handled::Yes;
  }
  if (s.request == kStartClocked && !s.In()) {
    if (s.value == 0 || s.index == 0) return Handled::Stall;
    StartContinuous(kRootClockHz / (static_cast<double>(s.value) * s.index));
    return Handled::Yes;
  }
  return Handled::No;
}

void AdcModel::StartContinuous(double hz) {
  fifo_.clear();
  armed_ = false;
  continuous_ = true;
  continuousHz_ = hz;
  armBlock_ = block_;
  armT_ = counterT_ = Now();
  counterDue_ = 0.0;
  total_ = std::numeric_limits<std::uint64_t>::max();
  produced_ = starts_ = seq_ = overflows_ = 0;
  ResetSequences();
}

void AdcModel::ProduceContinuous(double now, double counterHz) {
  if (bench_.instant) return;  // converted on demand, as the host reads
  const double hz = continuousHz_ > 0 ? continuousHz_ : counterHz;
  const double before = counterT_;
  counterDue_ += (now - counterT_) * hz;
  counterT_ = now;
  const double whole = std::floor(counterDue_);
  counterDue_ -= whole;
  const auto starts = static_cast<std::uint64_t>(whole);
  if (starts) ConvertStarts(starts, before + (now - before) / static_cast<double>(starts), (now - before) / starts);
}

bool AdcModel::ContinuousRead(Device& dev, std::span<std::uint8_t> buffer, Outcome& outcome, const CounterClock* clock) {
  const double begin = Now();
  std::size_t filled = 0;
  std::unique_lock lock(dev.Lock());
  for (bool first = true;; first = false) {
    lock.unlock();
    const double hz = clock ? clock->Counter2OutputHz() : 0.0;
    lock.lock();
    lastCounterHz_ = hz;
    if (!dev.Plugged()) {
      outcome = Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
      return true;
    }
    const double now = Now();
    if (continuous_ && bench_.instant) {
      // As fast as the host reads: exactly the conversions that fill its buffer.
      direct_ = buffer.data() + filled;
      const std::size_t n = (buffer.size() - filled) / 2;
      ConvertInstant(n, now);
      direct_ = nullptr;
      filled += n * 2;
    } else {
      // Conversions due before this read began had only the FIFO to go to; later ones
      // also the room left in the host's buffer, which the bus fills as they come.
      readRoom_ = first ? 0 : buffer.size() - filled;
      Produce(now, hz);
      readRoom_ = 0;
      const std::size_t n = std::min(fifo_.size(), buffer.size() - filled);
      std::copy_n(fifo_.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(filled));
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
      filled += n;
    }
    if (filled == buffer.size() || (filled > 0 && (now - begin >= kFlushSeconds || !continuous_))) {
      outcome = Outcome::Done(static_cast<std::uint32_t>(filled));
      return true;
    }
    if (filled == 0 && (now - begin) * 1000.0 >= bench_.pipeTimeoutMs) {
      outcome = Outcome::Fail(ERROR_SEM_TIMEOUT);
      return true;
    }
    dev.Changed().wait_for(lock, std::chrono::milliseconds(1));
  }
}

}  // namespace kavrix::sim
