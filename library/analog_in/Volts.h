// Counts to volts: the one rule every analog-input read uses.
#pragma once

#include <cstdint>

namespace kavrix {

// Turns a count average (0..65536 over the range) into volts for a channel whose range
// code is `rangeCode`: bit 0 bipolar, bit 1 clear doubles, bit 2 clear multiplies by 5.
// The differential bit and the high nibble do not enter.
double CountsToVolts(double average, std::uint8_t rangeCode);

}  // namespace kavrix
