// Counts to volts: the one rule every analog-input read uses.
#pragma once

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

}  // namespace kavrix
