/*
 * Plays D/A waveforms sent over bulk OUT through a WavePlayer, in one of three product-dependent
 * ways. Control requests open the stream and set its rate: 12 MHz over the divisor for the queued
 * kind, the device's tick rate for the slow-wave kind, and the oscillator named by the clocks
 * request for the digital kind. Bulk writes then wait under the device lock until the player has
 * room and push words into its FIFO. The queued kind can also be held by an interlock that an
 * external trigger edge releases.
 */
#include "sim/analog_out/DacStreamModel.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "kavrix/kavrix_errors.h"
#include "sim/Device.h"
#include "sim/identity/Nonvolatile.h"
#include "sim/stream/DioStreamModel.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kControl = 0xB0, kSetup = 0xB1, kDivisor = 0xB2, kSlowWaveOpen = 0xC7;
constexpr std::uint8_t kDioOpenWrite = 0xBB, kDioOpenRead = 0xBC, kDioClocks = 0xBD;
constexpr std::uint8_t kQueuedPipe = 0x02, kSlowWavePipe = 0x06;
constexpr double kBaseHz = 12000000.0;
constexpr std::size_t kPacketWords = 256;  // a high-speed bulk packet: 512 bytes

const char* KindName(DacProduct::Stream k) {
  switch (k) {
    case DacProduct::Stream::Queued: return "queued";
    case DacProduct::Stream::SlowWave: return "slow_wave";
    case DacProduct::Stream::Digital: return "digital";
    default: return "none";
  }
}
}  // namespace

DacStreamModel::DacStreamModel(DacProduct product, DacBench bench) : product_(product), bench_(std::move(bench)) {
  // Only the queued kind passes true to Reset(); the same call empties the player for each new
  // stream below.
  player_.Reset(product_.stream == DacProduct::Stream::Queued, bench_.fifoWords);
}

Handled DacStreamModel::QueuedControl(const Setup& s) {
  const auto now = WavePlayer::Clock::now();
  if (s.request == kControl) {
    switch (s.value) {
      case 0x80:  // a new stream
        player_.Reset(true, bench_.fifoWords);
        // Without a divisor yet the rate is 0; the divisor request sets it later.
        player_.SetRate(divisor_ ? kBaseHz / divisor_ : 0.0, now);
        open_ = true;
        interlock_ = false;
        ++setups_;
        return Handled::Yes;
      case 0x01:
        player_.Start(now);
        ++starts_;
        return Handled::Yes;
      case 0x20:
      case 0x00:
        // 0x20 arms the interlock and holds playback, 0x00 releases it; ExternalTrigger() can also
        // release a held interlock.
        interlock_ = s.value == 0x20;
        player_.Hold(interlock_, now);
        return Handled::Yes;
      default: return Handled::Stall;
    }
  }
  // The setup request is accepted and changes nothing.
  if (s.request == kSetup) return Handled::Yes;
  if (s.request == kDivisor) {
    // A zero divisor stalls, so the rate never divides by zero.
    if (s.index == 0) return Handled::Stall;
    divisor_ = s.index;
    player_.SetRate(kBaseHz / divisor_, now);
    return Handled::Yes;
  }
  return Handled::No;
}

void DacStreamModel::DigitalControl(const Setup& s, std::span<const std::uint8_t> data) {
  const auto now = WavePlayer::Clock::now();
  if (s.request == kDioOpenWrite) {
    // Reopening for writing empties the player but keeps the rate the clocks request set last.
    const double rate = player_.Rate();
    player_.Reset(false, bench_.fifoWords);
    player_.SetRate(rate, now);
    open_ = true;
  } else if (s.request == kDioOpenRead) {
    open_ = false;
  } else if (s.request == kDioClocks && data.size() >= 5) {
    // Needs at least five data bytes; bit 0 of the first byte stops the clock (rate 0), otherwise
    // bytes 1 and 2 choose the oscillator rate.
    player_.SetRate((data[0] & 1) ? 0.0 : DioStreamModel::OscillatorHz(data[1], data[2]), now);
  }
}

Handled DacStreamModel::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes&) {
  if (s.In()) return Handled::No;
  switch (product_.stream) {
    case DacProduct::Stream::Queued: return QueuedControl(s);
    case DacProduct::Stream::SlowWave:
      if (s.request != kSlowWaveOpen) return Handled::No;
      if (s.value != 1) return Handled::Stall;
      player_.Reset(false, bench_.fifoWords);
      open_ = true;
      ++setups_;
      return Handled::Yes;
    // Acts on the digital requests but still returns Handled::No.
    case DacProduct::Stream::Digital: DigitalControl(s, data); return Handled::No;
    default: return Handled::No;
  }
}

double DacStreamModel::TickHz(const Device& dev) const {
  const auto* defaults = dev.Find<Defaults>();
  // Without the Defaults model the divisor is 0xFFFF, about 183 Hz; a zero divisor gives rate 0.
  const std::uint16_t divisor = defaults ? defaults->TickDivisor() : 0xFFFF;
  return divisor ? kBaseHz / divisor : 0.0;
}

std::optional<Outcome> DacStreamModel::AwaitRoom(Device& dev, std::unique_lock<std::mutex>& lock, std::size_t need,
                                                std::size_t& room, WavePlayer::Clock::time_point& now) {
  auto progress = WavePlayer::Clock::now();
  std::size_t lastRoom = 0;
  for (;;) {
    // Checked on each pass, so unplugging the device ends a waiting write.
    if (!dev.Plugged()) return Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
    now = WavePlayer::Clock::now();
    // The tick rate clocks the slow-wave kind from its first word on.
    if (product_.stream == DacProduct::Stream::SlowWave && !player_.Started()) player_.SetRate(TickHz(dev), now);
    room = player_.Room(now);
    if (room >= need) return std::nullopt;
    // The timeout runs from the last change in room, not from the call: a slowly draining FIFO
    // keeps the write waiting as long as room keeps changing.
    if (room != lastRoom) lastRoom = room, progress = now;
    if (now - progress >= std::chrono::milliseconds(bench_.pipeTimeoutMs)) return Outcome::Fail(ERROR_SEM_TIMEOUT);
    // Waiting on the device's condition variable releases the lock so other requests can run
    // meanwhile; the 1 ms cap rechecks room as the player plays words out.
    dev.Changed().wait_for(lock, std::chrono::milliseconds(1));
  }
}

Outcome DacStreamModel::Write(Device& dev, std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(dev.Lock());
  const std::size_t words = bytes.size() / 2;
  std::size_t room = 0;
  WavePlayer::Clock::time_point now;
  // Waits for room for the whole transfer, or for a full FIFO when the transfer is larger, then
  // pushes what fits; the byte count in the outcome tells the host how much was taken.
  if (auto failed = AwaitRoom(dev, lock, std::min<std::size_t>(words, bench_.fifoWords), room, now)) return *failed;
  const std::size_t n = std::min(words, room);
  player_.Push(bytes.first(2 * n), now);
  return Outcome::Done(static_cast<std::uint32_t>(2 * n));
}

bool DacStreamModel::Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) {
  if (!out) return false;
  switch (product_.stream) {
    case DacProduct::Stream::Queued:
      if (pipe != kQueuedPipe) return false;
      outcome = Write(dev, buffer);
      return true;
    case DacProduct::Stream::SlowWave: {
      if (pipe != kSlowWavePipe) return false;
      {
        std::lock_guard lock(dev.Lock());
        // A slow-wave write before the open request goes unclaimed.
        if (!open_) return false;
      }
      outcome = Write(dev, buffer);
      return true;
    }
    case DacProduct::Stream::Digital: {
      // The digital-stream model takes the words; the outputs play them as they come.
      // The outputs' FIFO takes the words as it has room for them, a USB packet at a
      // time, as the device accepts a transfer's packets: a stream sent faster than its
      // clock plays waits here, and the FIFO stays within its size.
      std::unique_lock lock(dev.Lock());
      if (pipe != kQueuedPipe || !open_) return false;
      // Whole words (a last odd byte is dropped); a transfer without any still counts
      // as data arriving.
      const std::span<const std::uint8_t> words = buffer.first(buffer.size() / 2 * 2);
      std::size_t at = 0;
      do {
        const std::size_t left = (words.size() - at) / 2;
        std::size_t room = 0;
        WavePlayer::Clock::time_point now;
        // Each pass waits for room for a packet of 256 words, or for what is left, so a long
        // transfer enters the FIFO a packet at a time.
        if (auto failed = AwaitRoom(dev, lock, std::min(left, kPacketWords), room, now)) {
          outcome = *failed;
          return true;
        }
        const std::size_t n = std::min(left, room);
        player_.Push(words.subspan(at, 2 * n), now);
        at += 2 * n;
      } while (at < words.size());
      // Returns false with the words already pushed and the outcome untouched, so this model does
      // not claim the transfer.
      return false;
    }
    default: return false;
  }
}

void DacStreamModel::ExternalTrigger(Device&, std::uint32_t edges) {
  // Only an armed interlock is released, and any edge count above zero releases it.
  if (edges > 0 && interlock_) {
    interlock_ = false;
    player_.Hold(false, WavePlayer::Clock::now());
  }
}

void DacStreamModel::State(const Device&, Json& state) const {
  Json& s = state["analog_out"];
  // player_ is brought up to the present even in this const method, so the description reflects
  // what has played by now.
  player_.Advance(WavePlayer::Clock::now());
  player_.Describe(s);
  s["stream"] = KindName(product_.stream);
  s["open"] = open_;
  if (product_.stream == DacProduct::Stream::Queued) {
    s["divisor"] = divisor_;
    s["interlock"] = interlock_;
    s["setups"] = setups_;
    s["starts"] = starts_;
  }
  // The digital-stream boards' one output holds the last value played.
  if (product_.stream == DacProduct::Stream::Digital && player_.Points() > 0) s["channels"][0] = player_.Last();
}

}  // namespace kavrix::sim
