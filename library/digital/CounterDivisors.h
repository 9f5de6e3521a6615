// The divisor search behind a counter frequency output: counter 1 of a block divides the
// block's clock by A and counter 2 divides that by B, so the output runs at R / (A x B).
// Continuous acquisition paces its samples with the same pair.
#pragma once

#include <cstdint>

namespace kavrix {

struct CounterDivisors {
  std::uint32_t A = 0;  // counter 1, mode 2
  std::uint32_t B = 0;  // counter 2, mode 3
  double Hz(double rootClock) const { return rootClock / (static_cast<double>(A) * B); }
};

// Finds A and B for the wanted frequency `hz` from a clock of `rootClock` Hz: the
// factor pair nearest to sqrt(R / F) with the smallest error, exact pairs first.
// Returns 0; ERROR_INVALID_DATA when the frequency cannot be turned into divisors
// (not a number, zero, negative, or so low that the quotient overflows); or
// ERROR_INVALID_PARAMETER when the divisors would not fit the 16-bit counters.
std::uint32_t FindCounterDivisors(double rootClock, double hz, CounterDivisors& out);

}  // namespace kavrix
