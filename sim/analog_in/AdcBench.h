// Which products carry the A/D converter, and what a bench says about its inputs
// (the device's "analog_in" key).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/Types.h"
#include "sim/analog_in/InputSignal.h"

namespace kavrix::sim {

inline constexpr double kConversionSeconds = 1e-6;  // spacing of the conversions of one start
inline constexpr double kFlushSeconds = 0.002;      // the FIFO sends a short packet after this

struct AdcProduct {
  enum class Kind { Bulk, Immediate, Stream } kind = Kind::Bulk;
  std::uint32_t configBytes = 0;
  std::uint32_t muxChannels = 0;
  std::uint32_t rangeShift = 0;
  std::uint32_t immChannels = 0;
};
std::optional<AdcProduct> AdcProductOf(std::uint16_t pid);

// The external start input: a first edge delayMs after each arm, then one every
// 1/hz seconds while hz > 0.
struct ExternalTrigger {
  double delayMs = 0.0;
  double hz = 0.0;
};

struct AdcBench {
  std::map<std::uint32_t, InputSignal> inputs;  // by channel; others: DefaultLevel
  // Test patterns: raw counts a channel reads, one per conversion since the arm, repeating.
  std::map<std::uint32_t, std::vector<std::uint16_t>> patterns;
  // Channels whose k-th conversion reads k modulo 65,536: a lost, doubled or reordered
  // sample shows.
  std::set<std::uint32_t> sequences;
  double reference = 65102.8;                    // internal reference, counts on 0 to 10 V
  double gainError = 1.0;                        // counts = ideal * gain + offset
  double offsetError = 0.0;
  bool calibration = true;                       // answers the calibration query with 0xBB
  std::optional<ExternalTrigger> trigger;
  double frameHz = 10000.0;           // the stream device's A/D frames per second
  std::uint32_t pipeTimeoutMs = 2000;  // a bulk read with nothing to deliver fails after this
  Bytes config;                       // the block at power-on
  // The device FIFO of a continuous acquisition, in samples: conversions that find it
  // full are lost (and counted). The drain answer counts its bytes in 16 bits.
  std::uint32_t fifoSamples = kDefaultFifoSamples;
  bool instant = false;  // continuous conversions as fast as the host reads, clock ignored

  static constexpr std::uint32_t kDefaultFifoSamples = 16384;
  static constexpr std::uint32_t kMaxFifoSamples = 32767;

  // A distinct level per channel, so that a channel mix-up shows.
  static double DefaultLevel(std::uint32_t channel) { return 0.25 + 0.05 * channel; }
  double InputVolts(std::uint32_t channel, double t, double noise) const;
  double ReferenceVolts() const { return reference / 65536.0 * 10.0; }
};

// Throws std::invalid_argument naming the bad key.
AdcBench ParseAdcBench(const Json& j, const AdcProduct& product);

// What the converter reads for `volts` on a channel of range code `rangeCode`: the
// inverse of the host's volts rule, with the bench's gain and offset error, rounded
// and clipped to 0..65535. The gain error scales the signal about the range's 0 V
// count (mid-scale on the bipolar ranges).
std::uint16_t ConvertVolts(double volts, std::uint8_t rangeCode, const AdcBench& bench);

}  // namespace kavrix::sim
