#include "sim/analog_in/AdcModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "kavrix/kavrix_errors.h"
#include "sim/CounterClock.h"
#include "sim/Device.h"
#include "sim/WordRuns.h"

namespace kavrix::sim {

namespace {

// The noise generator (see AdcModel::Noise) is linear over the bits of its state: a
// step is a 32x32 bit matrix, kept as the images of the 32 single bits, and any number
// of steps is the product of the powers of two it is made of.
using BitMatrix = std::array<std::uint32_t, 32>;

std::uint32_t Apply(const BitMatrix& m, std::uint32_t x) {
  std::uint32_t y = 0;
  for (unsigned i = 0; i < 32; ++i)
    if (x >> i & 1u) y ^= m[i];
  return y;
}

std::uint32_t NoiseStep(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The step's powers of two, made at the program's start rather than in a read.
const std::array<BitMatrix, 64> kNoisePowers = [] {
  std::array<BitMatrix, 64> powers{};
  for (unsigned i = 0; i < 32; ++i) powers[0][i] = NoiseStep(1u << i);
  for (unsigned b = 1; b < 64; ++b)
    for (unsigned i = 0; i < 32; ++i) powers[b][i] = Apply(powers[b - 1], powers[b - 1][i]);
  return powers;
}();

// The noise state `steps` draws later, in at most 64 matrix applications.
std::uint32_t NoiseAfter(std::uint32_t state, std::uint64_t steps) {
  for (unsigned b = 0; steps != 0; ++b, steps >>= 1)
    if (steps & 1u) state = Apply(kNoisePowers[b], state);
  return state;
}

constexpr std::uint8_t kReadConfig = 0xD2, kWriteConfig = 0xBE, kStart = 0xBF;
constexpr std::uint8_t kPipe = 0x86;
constexpr std::uint16_t kFramesStop = 0x10;
constexpr std::uint8_t kFifoClearFirst = 0x34, kFifoClearLast = 0x38;

constexpr std::size_t kFifoCapacity = 8u << 20;

}  // namespace

AdcModel::AdcModel(AdcProduct product, AdcBench bench)
    : product_(product), bench_(std::move(bench)), origin_(std::chrono::steady_clock::now()), block_(bench_.config) {}

double AdcModel::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

Handled AdcModel::Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  loopback_ = dev.Find<AnalogLoopback>();
  const bool bulk = product_.kind == AdcProduct::Kind::Bulk;
  const bool stream = product_.kind == AdcProduct::Kind::Stream;
  if (bulk) {
    if (Handled h = cal_.Control(s, block_.size() > 16 ? block_[16] : 0, reply); h != Handled::No) return h;
    if (Handled h = fastScan_.Control(s, data); h != Handled::No) return h;
  }
  if (s.request == kReadConfig && s.In() && product_.configBytes) {
    reply = block_;
    return Handled::Yes;
  }
  if (s.request == kWriteConfig && !s.In() && product_.configBytes) {
    if (data.size() != product_.configBytes) return Handled::Stall;
    block_.assign(data.begin(), data.end());
    return Handled::Yes;
  }
  if (bulk) {
    const Handled h = ContinuousControl(s, data, reply);
    if (h != Handled::No) return h;
  }
  if (s.request == kArmOrFrames && !s.In() && bulk) {
    if (s.length == 4) {
      Arm(static_cast<std::uint32_t>(s.value) << 16 | s.index);
      return Handled::Yes;
    }
    if (s.length == 0 && s.value == 0) {
      Stop();
      return Handled::Yes;
    }
    return Handled::Stall;
  }
  if (s.request == kArmOrFrames && !s.In() && stream && s.length == 0) {
    if (s.value == 3) {
      fifo_.clear();
      frames_ = true;
      framesT0_ = Now();
      framesDone_ = 0;
      return Handled::Yes;
    }
    // A stop while no frames run is the digital stream's own request.
    if ((s.value == 0 || s.value == kFramesStop) && frames_) {
      Stop();
      return Handled::Yes;
    }
    return Handled::No;
  }
  if (stream && s.request >= kFifoClearFirst && s.request <= kFifoClearLast && !s.In()) {
    // The digital stream's FIFO clear empties the frames' FIFO as well; the stream
    // model answers the request.
    fifo_.clear();
    return Handled::No;
  }
  if (s.request == kStart && !s.In() && bulk) {
    if (armed_) ++softStarts_;
    return Handled::Yes;
  }
  if (s.request == kStart && s.In() && product_.kind == AdcProduct::Kind::Immediate) {
    const double now = Now();
    for (std::uint32_t c = 0; c < product_.immChannels; ++c) {
      const std::uint16_t v = ConvertVolts(Input(c, now), 0x02, bench_);  // 0 to 5 V
      reply.push_back(static_cast<std::uint8_t>(v));
      reply.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return Handled::Yes;
  }
  return Handled::No;
}

void AdcModel::Arm(std::uint32_t samples) {
  fifo_.clear();
  armed_ = samples > 0;
  armBlock_ = block_;
  armT_ = counterT_ = Now();
  counterDue_ = 0.0;
  counterEdges_ = fastScan_.TakeHeld();
  total_ = samples;
  produced_ = softStarts_ = edgesDone_ = starts_ = seq_ = 0;
  ResetSequences();
}

void AdcModel::ResetSequences() {
  patternPos_.clear();
  sequenceNext_.clear();
}

void AdcModel::Stop() {
  continuous_ = false;
  armed_ = false;
  frames_ = false;
  fifo_.clear();
}

std::uint8_t AdcModel::RangeCode(std::uint32_t channel, const Bytes& block) const {
  if (product_.kind == AdcProduct::Kind::Stream) return block[channel & 1];
  // Sixteen range bytes; channels past the last group wrap to the first ones.
  return block[(channel >> product_.rangeShift) & 0x0F];
}

double AdcModel::Noise() {
  noiseState_ ^= noiseState_ << 13;
  noiseState_ ^= noiseState_ >> 17;
  noiseState_ ^= noiseState_ << 5;
  return noiseState_ / 2147483647.5 - 1.0;
}

// Every conversion goes through the calibration table of its path: the one bit 2 of
// the calibration byte names while an internal input is measured, else the one of the
// channel's range (bipolar or not).
std::uint16_t AdcModel::Sample(std::uint32_t channel, double t, const Bytes& block) {
  // A sequence channel shows the conversions themselves, whatever table is loaded.
  if (bench_.sequences.count(channel)) return sequenceNext_[channel]++;
  const std::uint8_t cal = product_.configBytes > 16 ? block[16] : 0;
  const bool bipolar = (cal & 0x01) ? (cal & 0x04) != 0 : (RangeCode(channel, block) & 0x01) != 0;
  return cal_.Correct(RawSample(channel, t, block), bipolar);
}

std::uint16_t AdcModel::RawSample(std::uint32_t channel, double t, const Bytes& block) {
  if (auto it = bench_.patterns.find(channel); it != bench_.patterns.end()) {
    const auto& counts = it->second;
    return counts[patternPos_[channel]++ % counts.size()];
  }
  double volts = 0.0;
  const std::uint8_t cal = product_.configBytes > 16 ? block[16] : 0;
  if (cal & 0x01) volts = (cal & 0x02) ? bench_.ReferenceVolts() : 0.0;  // internal ground or reference
  else if (channel < product_.muxChannels) volts = Input(channel, t);
  return ConvertVolts(volts, RangeCode(channel, block), bench_);
}

double AdcModel::Input(std::uint32_t channel, double t) {
  if (loopback_)
    if (auto driven = loopback_->DrivenVolts(channel)) return *driven;
  return bench_.InputVolts(channel, t, Noise());
}

void AdcModel::Push(std::uint16_t word) {
  if (direct_) {
    *direct_++ = static_cast<std::uint8_t>(word);
    *direct_++ = static_cast<std::uint8_t>(word >> 8);
    return;
  }
  if (continuous_ && fifo_.size() + 2 > std::size_t{bench_.fifoSamples} * 2 + readRoom_) {
    ++overflows_;
    return;
  }
  fifo_.push_back(static_cast<std::uint8_t>(word));
  fifo_.push_back(static_cast<std::uint8_t>(word >> 8));
}

void AdcModel::Produce(double now, double counterHz) {
  if (continuous_) ProduceContinuous(now, counterHz);
  if (armed_ && produced_ < total_) ProduceScanStarts(now, counterHz);
  if (frames_) ProduceFrames(now);
}

void AdcModel::ProduceScanStarts(double now, double counterHz) {
  const std::uint8_t trigger = armBlock_[17];
  std::uint64_t starts = std::exchange(softStarts_, 0);
  if (trigger & 0x01) {
    // Counter 2 of block 0 clocks the conversions; without it nothing starts.
    counterDue_ += (now - counterT_) * counterHz;
    counterT_ = now;
    const double whole = std::floor(counterDue_);
    counterDue_ -= whole;
    starts += static_cast<std::uint64_t>(whole) + std::exchange(counterEdges_, 0);
  }
  if (trigger & 0x02) starts += std::exchange(firedEdges_, 0);
  if ((trigger & 0x02) && bench_.trigger) {
    const double t = now - armT_ - bench_.trigger->delayMs / 1000.0;
    const std::uint64_t due = t < 0 ? 0 : bench_.trigger->hz > 0 ? 1 + static_cast<std::uint64_t>(t * bench_.trigger->hz) : 1;
    if (due > edgesDone_) starts += due - edgesDone_;
    edgesDone_ = std::max(edgesDone_, due);
  }
  ConvertStarts(std::min<std::uint64_t>(starts, total_ - produced_), now);
}

std::uint64_t AdcModel::PerStart() const {
  const std::uint32_t per = armBlock_[19] + 1u;
  return (armBlock_[17] & 0x04) ? std::uint64_t{ScanChannels()} * per : per;
}

std::uint32_t AdcModel::FirstChannel() const {
  return (armBlock_[18] & 0x0F) | (armBlock_.size() > 20 ? (armBlock_[20] & 0x0F) << 4 : 0);
}

std::uint32_t AdcModel::ScanChannels() const {
  const std::uint32_t last = (armBlock_[18] >> 4) | (armBlock_.size() > 20 ? armBlock_[20] & 0xF0 : 0);
  // A continuous scan whose end lies below its start runs through the last multiplexed
  // channel and on from channel 0.
  if (continuous_ && last < FirstChannel() && product_.muxChannels)
    return product_.muxChannels - FirstChannel() + last + 1;
  const std::uint32_t channels = (last - FirstChannel() + 1) & 0xFF;
  return channels ? channels : 256;
}

void AdcModel::ConvertStarts(std::uint64_t starts, double t0, double dt) {
  const std::uint64_t perStart = PerStart();
  for (std::uint64_t j = 0; j < starts && produced_ < total_; ++j) {
    ++starts_;
    const double t = t0 + j * dt;
    for (std::uint64_t i = 0; i < perStart && produced_ < total_; ++i) ConvertOne(t + i * kConversionSeconds);
  }
}

void AdcModel::ConvertOne(double t) {
  const std::uint32_t per = armBlock_[19] + 1u;
  std::uint32_t channel = (FirstChannel() + static_cast<std::uint32_t>((seq_ / per) % ScanChannels())) & 0xFF;
  if (continuous_ && product_.muxChannels) channel %= product_.muxChannels;
  ++produced_;
  ++seq_;
  Push(Sample(channel, t, armBlock_));
}

AdcModel::InstantPlan AdcModel::PlanInstant(std::uint32_t channel, double t) const {
  using Kind = InstantPlan::Kind;
  // The same steps as Sample() and RawSample(), without their draws.
  if (bench_.sequences.count(channel)) return {Kind::Sequence};
  if (bench_.patterns.count(channel)) return {Kind::Varies};
  const std::uint8_t cal = product_.configBytes > 16 ? armBlock_[16] : 0;
  const bool bipolar = (cal & 0x01) ? (cal & 0x04) != 0 : (RangeCode(channel, armBlock_) & 0x01) != 0;
  double volts = 0.0;
  bool draws = false;
  if (cal & 0x01) {
    volts = (cal & 0x02) ? bench_.ReferenceVolts() : 0.0;
  } else if (channel < product_.muxChannels) {
    const std::optional<double> driven = loopback_ ? loopback_->DrivenVolts(channel) : std::nullopt;
    if (driven) {
      volts = *driven;
    } else {
      if (auto it = bench_.inputs.find(channel); it != bench_.inputs.end() && it->second.Random()) return {Kind::Varies};
      volts = bench_.InputVolts(channel, t, 0.0);  // a shape that ignores the draw
      draws = true;
    }
  }
  return {Kind::Steady, draws, cal_.Correct(ConvertVolts(volts, RangeCode(channel, armBlock_), bench_), bipolar)};
}

std::uint32_t AdcModel::ChannelAt(std::uint32_t first, std::uint32_t slot) const {
  const std::uint32_t channel = (first + slot) & 0xFF;
  return continuous_ && product_.muxChannels ? channel % product_.muxChannels : channel;
}

bool AdcModel::SteadyScan(std::uint64_t n, double t, std::array<InstantPlan, 256>& plans) {
  using Kind = InstantPlan::Kind;
  const std::uint32_t per = armBlock_[19] + 1u;
  const std::uint32_t channels = ScanChannels();
  const std::uint32_t first = FirstChannel();
  // One turn of the scan: `per` conversions of each channel in turn.
  const std::size_t turn = std::size_t{per} * channels;
  if (turn > n) return false;  // a read shorter than a turn: one by one costs less
  // The words of one turn and the noise draws before each of its positions; then as
  // many whole turns as make a few KiB, so that each copy moves that much. Kept from
  // read to read: the same size is not allocated or cleared again.
  std::vector<std::uint16_t>& words = turnWords_;
  std::vector<std::uint32_t>& drawsBefore = turnDraws_;
  const std::size_t length = turn * std::max<std::size_t>(1, 4096 / turn);
  words.resize(length);
  drawsBefore.resize(turn + 1);
  drawsBefore[0] = 0;
  for (std::uint32_t slot = 0; slot < channels; ++slot) {
    const std::uint32_t channel = ChannelAt(first, slot);
    InstantPlan& plan = plans[channel];
    if (plan.kind == Kind::Unknown) plan = PlanInstant(channel, t);
    if (plan.kind != Kind::Steady) return false;
    for (std::uint32_t j = 0; j < per; ++j) {
      const std::size_t at = std::size_t{slot} * per + j;
      words[at] = plan.value;
      drawsBefore[at + 1] = drawsBefore[at] + (plan.drawsNoise ? 1 : 0);
    }
  }
  for (std::size_t done = turn; done < length; done *= 2)
    std::memcpy(words.data() + done, words.data(), 2 * std::min(done, length - done));
  // Noise draws before position `x` of the endless scan.
  const auto drawsTo = [&](std::uint64_t x) { return x / turn * drawsBefore[turn] + drawsBefore[x % turn]; };
  // From the scan position of the next conversion on, the words copied a buffer at a
  // time, and the generator moved on by the draws their conversions make.
  std::size_t at = static_cast<std::size_t>(seq_ % length);
  for (std::uint64_t left = n; left > 0;) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, length - at));
    std::memcpy(direct_, words.data() + at, 2 * k);
    direct_ += 2 * k;
    left -= k;
    at = 0;
  }
  const std::uint64_t draws = drawsTo(seq_ + n) - drawsTo(seq_);
  noiseState_ = NoiseAfter(noiseState_, draws);
  produced_ += n;
  seq_ += n;
  return true;
}

// Instant mode: `n` conversions straight into the host's buffer, exactly as ConvertOne
// makes them one by one, at the speed a throughput measurement needs: the scan position
// is carried from run to run instead of divided out of the count at every conversion,
// and each channel's plan (see InstantPlan) is made once per read, not per sample. A
// scan of steady channels alone is one turn of words repeated.
void AdcModel::ConvertInstant(std::uint64_t n, double t) {
  using Kind = InstantPlan::Kind;
  const std::uint32_t per = armBlock_[19] + 1u;
  const std::uint32_t channels = ScanChannels();
  const std::uint32_t first = FirstChannel();
  std::uint32_t slot = static_cast<std::uint32_t>((seq_ / per) % channels);
  std::uint32_t within = static_cast<std::uint32_t>(seq_ % per);
  std::array<InstantPlan, 256> plans{};
  if (SteadyScan(n, t, plans)) return;
  while (n > 0) {
    const std::uint32_t channel = ChannelAt(first, slot);
    // The conversions of this channel in a row: all of them when the scan has one channel.
    const std::uint64_t run = channels == 1 ? n : std::min<std::uint64_t>(n, per - within);
    InstantPlan& plan = plans[channel];
    if (plan.kind == Kind::Unknown) plan = PlanInstant(channel, t);
    if (plan.kind == Kind::Sequence) {
      direct_ = PutCountingWords(direct_, run, sequenceNext_[channel]);
    } else if (plan.kind == Kind::Steady) {
      if (plan.drawsNoise) noiseState_ = NoiseAfter(noiseState_, run);
      direct_ = PutSameWords(direct_, run, plan.value);
    } else {
      for (std::uint64_t k = 0; k < run; ++k) Push(Sample(channel, t, armBlock_));
    }
    produced_ += run;
    seq_ += run;
    n -= run;
    if (channels == 1) {
      within = static_cast<std::uint32_t>((within + run) % per);
    } else if ((within += static_cast<std::uint32_t>(run)) == per) {
      within = 0;
      slot = slot + 1 == channels ? 0 : slot + 1;
    }
  }
}

void AdcModel::ProduceFrames(double now) {
  const auto due = static_cast<std::uint64_t>((now - framesT0_) * bench_.frameHz);
  for (; framesDone_ < due; ++framesDone_) {
    if (fifo_.size() + 8 > kFifoCapacity) {
      // The FIFO is full: the frames the host did not fetch in time are lost.
      framesLost_ += due - framesDone_;
      framesDone_ = due;
      break;
    }
    const double t = framesT0_ + framesDone_ / bench_.frameHz;
    const auto counter = static_cast<std::uint32_t>(framesDone_);
    Push(Sample(0, t, block_));
    Push(Sample(1, t, block_));
    Push(static_cast<std::uint16_t>(counter >> 16));
    Push(static_cast<std::uint16_t>(counter));
  }
}

bool AdcModel::Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) {
  if (out && product_.kind == AdcProduct::Kind::Bulk) {
    std::lock_guard lock(dev.Lock());
    return cal_.Receive(pipe, buffer, outcome);
  }
  if (pipe != kPipe || out || product_.kind == AdcProduct::Kind::Immediate) return false;
  const CounterClock* clock = dev.Find<CounterClock>();
  const double begin = Now();
  std::unique_lock lock(dev.Lock());
  loopback_ = dev.Find<AnalogLoopback>();
  // On the stream device the pipe is the digital stream's unless A/D frames run.
  if (product_.kind == AdcProduct::Kind::Stream && !frames_) return false;
  if (continuous_) {
    lock.unlock();
    return ContinuousRead(dev, buffer, outcome, clock);
  }
  if (bench_.instant && armed_ && fifo_.empty()) return InstantRead(dev, buffer, outcome);
  for (;;) {
    lock.unlock();
    const double hz = clock ? clock->Counter2OutputHz() : 0.0;
    lock.lock();
    const double now = Now();
    Produce(now, hz);
    if (!dev.Plugged()) {
      outcome = Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
      return true;
    }
    const bool complete = armed_ && produced_ >= total_;
    if (!fifo_.empty() && (fifo_.size() >= buffer.size() || complete || now - begin >= kFlushSeconds)) {
      const std::size_t n = std::min(fifo_.size(), buffer.size());
      std::copy_n(fifo_.begin(), n, buffer.begin());
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
      if (complete && fifo_.empty()) armed_ = false;
      outcome = Outcome::Done(static_cast<std::uint32_t>(n));
      return true;
    }
    if (buffer.empty()) {
      outcome = Outcome::Done(0);
      return true;
    }
    if ((now - begin) * 1000.0 >= bench_.pipeTimeoutMs) {
      outcome = Outcome::Fail(ERROR_SEM_TIMEOUT);
      return true;
    }
    dev.Changed().wait_for(lock, std::chrono::milliseconds(1));
  }
}

// An armed acquisition in instant mode: the conversions still to come fill the host's
// buffer directly, as fast as it reads, whatever starts them on a real device.
bool AdcModel::InstantRead(Device& dev, std::span<std::uint8_t> buffer, Outcome& outcome) {
  if (!dev.Plugged()) {
    outcome = Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
    return true;
  }
  const double now = Now();
  const std::uint64_t n = std::min<std::uint64_t>(buffer.size() / 2, total_ - produced_);
  direct_ = buffer.data();
  ConvertInstant(n, now);
  direct_ = nullptr;
  if (produced_ >= total_) armed_ = false;
  outcome = Outcome::Done(static_cast<std::uint32_t>(2 * n));
  return true;
}

void AdcModel::ExternalTrigger(Device&, std::uint32_t edges) {
  // Only an acquisition armed for an external start takes the edges.
  if (armed_ && produced_ < total_ && armBlock_.size() > 17 && (armBlock_[17] & 0x02)) firedEdges_ += edges;
}

void AdcModel::Counter2Rising() {
  if (armed_ && produced_ < total_ && armBlock_.size() > 17 && (armBlock_[17] & 0x01)) ++counterEdges_;
  else fastScan_.EdgeWhileIdle();
}

void AdcModel::State(const Device&, Json& state) const {
  Json s = {{"armed", armed_}, {"continuous", continuous_}, {"overflows", overflows_}, {"samples_armed", total_}, {"samples_converted", produced_}, {"starts", starts_},
            {"fifo_bytes", fifo_.size()}, {"frames", frames_}, {"frames_lost", framesLost_}};
  if (product_.configBytes) s["config"] = Hex(block_.data(), block_.size());
  if (product_.kind == AdcProduct::Kind::Bulk) {
    cal_.State(s);
    fastScan_.State(s);
  }
  state["analog_in"] = std::move(s);
}

}  // namespace kavrix::sim
