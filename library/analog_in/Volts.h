// Counts to volts: the one rule every analog-input read uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrix {

// Turns a count average (0..65536 over the range) into volts for a channel whose range
// code is `rangeCode`: bit 0 bipolar, bit 1 clear doubles, bit 2 clear multiplies by 5.
// The differential bit and the high nibble do not enter. Inline and without branches:
// the ring read-back converts every sample of channels with different ranges. The two
// spans are one factor (10 = 2 x 5): doubling is exact, so multiplying by 10 rounds to
// the same double as doubling and then multiplying by 5.
inline double CountsToVolts(double average, std::uint8_t rangeCode) {
  static constexpr double kSlope[2] = {1.0, 2.0}, kShift[2] = {0.0, 1.0};
  static constexpr double kSpan[4] = {10.0, 5.0, 2.0, 1.0};  // by bits 1 and 2
  const double v = average / 65536.0;
  return (kSlope[rangeCode & 0x01] * v - kShift[rangeCode & 0x01]) * kSpan[(rangeCode >> 1) & 0x03];
}

// The range code of `channel` in a configuration block: range byte (channel shifted right
// by `rangeShift`). There are sixteen range bytes: channels past the last range group
// (128..159 on the 160-channel products) wrap to the first groups as the multiplexer
// does, rather than reading the calibration, trigger, channel or oversample byte as a
// range.
std::uint8_t ChannelRangeCode(const std::uint8_t* block, std::uint32_t channel, std::uint8_t rangeShift);

// The rule for whole counts of scans with one sample per channel, each channel with its
// own range, as one multiply-add per count from tables laid out along the scans, so that
// the loop has no branch or table lookup per count and the compiler vectorises it.
// For a whole count every step is exact (a 16-bit count times a span of at most 20,
// over 65536, less at most 10), so the result is the same double as CountsToVolts'.
class ChannelVolts {
 public:
  static constexpr std::uint32_t kMaxChannels = 256;
  // `ranges`: the range codes of the scan's `channels` channels, in scan order.
  ChannelVolts(const std::uint8_t* ranges, std::uint32_t channels);
  // Converts `count` counts that begin at the start of a scan (a whole number of scans
  // or not) into `out`.
  void Convert(const std::uint16_t* counts, std::size_t count, double* out) const;
  // One count of the scan's channel `i`.
  double Convert(std::uint16_t count, std::uint32_t i) const { return count * scale_[i] + offset_[i]; }

 private:
  // The tables repeat the scan's channels over at least kMinPeriod entries: the inner
  // loop runs long enough to be worth vectorising even for one or two channels.
  static constexpr std::uint32_t kMinPeriod = 64;
  std::uint32_t period_ = 0;
  double scale_[kMaxChannels];
  double offset_[kMaxChannels];
};

}  // namespace kavrix
