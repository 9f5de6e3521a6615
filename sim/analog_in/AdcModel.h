// The A/D converter firmware: the configuration block, scans and bulk acquisitions of
// the bulk A/D products, the immediate channels, and the stream device's A/D frames.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/CounterClock.h"
#include "sim/AnalogLoopback.h"
#include "sim/Model.h"
#include "sim/analog_in/AdcBench.h"
#include "sim/analog_in/CalTables.h"
#include "sim/analog_in/FastScanSetting.h"

namespace kavrix::sim {

class AdcModel : public Model, public CounterEdgeSink {
 public:
  AdcModel(AdcProduct product, AdcBench bench);

  Handled Control(Device& dev, const Setup& setup, std::span<const std::uint8_t> data, Bytes& reply) override;
  bool Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) override;
  void State(const Device& dev, Json& state) const override;
  void ExternalTrigger(Device& dev, std::uint32_t edges) override;
  void Counter2Rising() override;

 private:
  // Arms a bulk acquisition or starts and stops the stream's frames (out), and answers
  // the continuous acquisition's state (in).
  static constexpr std::uint8_t kArmOrFrames = 0xBC;

  double Now() const;
  void Arm(std::uint32_t samples);
  void Stop();
  // Endless conversions: paced by counter 2's output (hz 0) or by the two divisors of
  // the root clock.
  void StartContinuous(double hz);
  Handled ContinuousControl(const Setup& s, std::span<const std::uint8_t> data, Bytes& reply);
  bool ContinuousRead(Device& dev, std::span<std::uint8_t> buffer, Outcome& outcome, const CounterClock* clock);
  bool InstantRead(Device& dev, std::span<std::uint8_t> buffer, Outcome& outcome);
  void ConvertInstant(std::uint64_t n, double t);
  // What a conversion of one channel gives during one instant-mode read, whose time
  // stands still (the device lock held throughout): a count of the channel's own, the
  // same count every time (the noise generator still drawn for it when Sample() would
  // draw), or a count made one by one (noise, test patterns).
  struct InstantPlan {
    enum class Kind : std::uint8_t { Unknown, Sequence, Steady, Varies };
    Kind kind = Kind::Unknown;
    bool drawsNoise = false;
    std::uint16_t value = 0;
  };
  InstantPlan PlanInstant(std::uint32_t channel, double t) const;
  // ConvertInstant() for a scan whose channels are all steady; false (and nothing
  // converted) otherwise.
  // The channel at `slot` of the armed scan that starts at `first`.
  std::uint32_t ChannelAt(std::uint32_t first, std::uint32_t slot) const;
  bool SteadyScan(std::uint64_t n, double t, std::array<InstantPlan, 256>& plans);
  void ProduceContinuous(double now, double counterHz);
  // Conversions of `starts` scan starts (a whole scan each in scan mode, else one
  // channel's samples), or of single conversions.
  void ConvertStarts(std::uint64_t starts, double t0, double dt = 0.0);
  void ConvertOne(double t);
  std::uint64_t PerStart() const;
  std::uint32_t FirstChannel() const;
  std::uint32_t ScanChannels() const;
  void ResetSequences();
  // Converts what the start sources have asked for up to `now` (device lock held).
  void Produce(double now, double counterHz);
  void ProduceScanStarts(double now, double counterHz);
  void ProduceFrames(double now);
  std::uint16_t Sample(std::uint32_t channel, double t, const Bytes& block);
  std::uint16_t RawSample(std::uint32_t channel, double t, const Bytes& block);
  // The bench's signal on an input, or the D/A output wired to it.
  double Input(std::uint32_t channel, double t);
  std::uint8_t RangeCode(std::uint32_t channel, const Bytes& block) const;
  void Push(std::uint16_t word);
  double Noise();

  const AdcProduct product_;
  const AdcBench bench_;
  const AnalogLoopback* loopback_ = nullptr;  // the device's D/A outputs, if any
  const std::chrono::steady_clock::time_point origin_;
  Bytes block_;
  std::deque<std::uint8_t> fifo_;  // converted, not yet read
  std::uint32_t noiseState_ = 0x2545F491;
  CalTables cal_{product_.kind == AdcProduct::Kind::Bulk && bench_.calibration};
  FastScanSetting fastScan_;
  std::uint64_t counterEdges_ = 0;  // counter 2 edges for the armed scan, not yet used

  // The armed scan or acquisition.
  bool armed_ = false;
  Bytes armBlock_;
  double armT_ = 0.0;
  std::uint64_t total_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t softStarts_ = 0;
  std::uint64_t edgesDone_ = 0;
  std::uint64_t firedEdges_ = 0;  // edges fired through the simulator API, not yet used
  double counterT_ = 0.0;
  double counterDue_ = 0.0;
  std::uint64_t starts_ = 0;
  std::uint64_t seq_ = 0;
  std::map<std::uint32_t, std::size_t> patternPos_;  // conversions per channel since the arm
  std::map<std::uint32_t, std::uint16_t> sequenceNext_;

  // The continuous acquisition.
  bool continuous_ = false;
  double continuousHz_ = 0.0;   // 0: counter 2's output
  std::uint64_t overflows_ = 0;  // conversions that found the FIFO full
  std::size_t readRoom_ = 0;     // bytes a pending host read can still take
  std::uint8_t* direct_ = nullptr;  // instant mode: conversions go straight to the host
  std::vector<std::uint16_t> turnWords_;  // instant mode: a steady scan's words (SteadyScan)
  std::vector<std::uint32_t> turnDraws_;
  double lastCounterHz_ = 0.0;      // counter 2's rate at the last read

  // The stream device's frames.
  bool frames_ = false;
  double framesT0_ = 0.0;
  std::uint64_t framesDone_ = 0;
  std::uint64_t framesLost_ = 0;
};

}  // namespace kavrix::sim
