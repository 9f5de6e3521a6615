// Clock helpers shared by the families that program device clocks: the global tick
// rate (a divisor of the 12 MHz base clock) and the programmable-oscillator code.
#pragma once

#include <cstdint>

namespace kavrix {

inline constexpr double kTickBaseHz = 12000000.0;

// Programs the tick divisor nearest to `rate` (Hz) on a validated slot; `rate` becomes
// the rate obtained (0 stays 0). A rate that gives no divisor (below 0, not a number)
// answers ERROR_INTERNAL_ERROR and sends nothing.
std::uint32_t WriteTickRate(std::uint32_t slot, double& rate);

// The oscillator code for `frequency` (Hz), bytes swapped as the device takes it;
// `frequency` becomes the frequency obtained. 0 gives code 0 and stays 0.
std::uint16_t ComputeOscillatorCode(double& frequency);

}  // namespace kavrix
