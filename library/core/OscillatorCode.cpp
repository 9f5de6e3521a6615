// The programmable oscillator: octave in bits 15..12, a 10-bit value in bits 11..2; it
// runs at 2^OCT * 2078 / (2 - DAC / 1024) Hz.
#include <cmath>

#include "core/Clocks.h"

namespace kavrix {

std::uint16_t ComputeOscillatorCode(double& frequency) {
  if (frequency == 0.0) return 0;
  if (frequency > 40000000.0) frequency = 40000000.0;
  int oct = 0, dac = 0;
  // Below about 1039 Hz (and for a frequency that is no frequency) the slowest setting.
  const double octave = frequency > 0.0 ? std::floor(3.322 * std::log10(frequency / 1039.0)) : -1.0;
  if (octave >= 0.0) {
    oct = static_cast<int>(octave);
    // The firmware's own tables take this product in single precision.
    const float product = 2078.0f * std::ldexp(1.0f, oct + 10);
    dac = static_cast<int>(std::nearbyint(2048.0 - static_cast<double>(product) / frequency));
    if (dac < 0) dac = 0;
  }
  frequency = 2078.0 * std::ldexp(1.0, oct) / (2.0 - dac / 1024.0);
  // A DAC of 1024 carries into the octave: the next octave with DAC 0, the same rate.
  const auto code = static_cast<std::uint16_t>(oct * 4096 + dac * 4);
  return static_cast<std::uint16_t>(code << 8 | code >> 8);
}

}  // namespace kavrix
