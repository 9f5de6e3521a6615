// Counts to volts: the one rule every analog-input read uses.
#pragma once

#include <cstdint>

namespace kavrix {

// Turns a count average (0..65536 over the range) into volts for a channel whose range
// code is `rangeCode`: bit 0 bipolar, bit 1 clear doubles, bit 2 clear multiplies by 5.
// The differential bit and the high nibble do not enter. Inline: the ring read-back
// converts every sample with it, and a call per sample costs more than the rule.
inline double CountsToVolts(double average, std::uint8_t rangeCode) {
  double v = average / 65536.0;
  if (rangeCode & 0x01) v = 2.0 * v - 1.0;
  if (!(rangeCode & 0x02)) v = 2.0 * v;
  if (!(rangeCode & 0x04)) v = 5.0 * v;
  return v;
}

// The range code of `channel` in a configuration block: range byte (channel shifted right
// by `rangeShift`). There are sixteen range bytes: channels past the last range group
// (128..159 on the 160-channel products) wrap to the first groups as the multiplexer
// does, rather than reading the calibration, trigger, channel or oversample byte as a
// range.
std::uint8_t ChannelRangeCode(const std::uint8_t* block, std::uint32_t channel, std::uint8_t rangeShift);

}  // namespace kavrix
