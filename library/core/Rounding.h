// Rounding to the nearest integer with halves to even, the rule the device rates and
// timeouts of the digital and analog-input families are computed with. Done by hand rather
// than through the floating-point environment, whose rounding mode belongs to the application.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace kavrix {

// False when x is not a number or lies beyond the 64-bit integers.
inline bool NearestEven(double x, std::int64_t& out) {
  if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18) return false;
  double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  out = static_cast<std::int64_t>(f);
  return true;
}

// For the functions whose only answer to an unconvertible value is the export guard's.
inline std::int64_t NearestEvenOrThrow(double x) {
  std::int64_t v = 0;
  if (!NearestEven(x, v)) throw std::domain_error("value cannot be rounded to an integer");
  return v;
}

}  // namespace kavrix
