#include "digital/CounterDivisors.h"

#include <cmath>

#include "core/Rounding.h"
#include "kavrix/kavrix_errors.h"

namespace kavrix {

namespace {
constexpr std::int64_t kMaxCount = 65535;

double ErrorOf(double R, double F, std::int64_t a, std::int64_t b) {
  return std::fabs(F - R / static_cast<double>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b)));
}
}  // namespace

std::uint32_t FindCounterDivisors(double R, double F, CounterDivisors& out) {
  if (std::isnan(R) || std::isnan(F)) return ERROR_INVALID_DATA;
  if (4.0 * F >= R) {  // the fastest the pair can go: R / 4
    out = {2, 2};
    return 0;
  }
  const double Q = R / F;
  std::int64_t n = 0;
  if (!NearestEven(std::sqrt(Q), n) || n < 2) return ERROR_INVALID_DATA;
  // Beyond this both divisors exceed what a 16-bit counter holds; the load requests
  // would carry only their low bits and program some unrelated frequency.
  if (n > kMaxCount) return ERROR_INVALID_PARAMETER;
  std::int64_t a = 0;
  if (!NearestEven(Q / static_cast<double>(n), a)) return ERROR_INVALID_DATA;
  std::int64_t best = n;
  double bestError = ErrorOf(R, F, a, n);
  // Walk down from sqrt(Q): the first exact pair wins; otherwise the smallest error,
  // the larger n keeping a tie.
  while (n >= 2) {
    std::int64_t t = 0;
    if (!NearestEven(Q / static_cast<double>(n), t)) return ERROR_INVALID_DATA;
    if (t > kMaxCount) break;
    const double e = ErrorOf(R, F, t, n);
    if (e == 0) {
      best = n;
      break;
    }
    if (e < bestError) {
      best = n;
      bestError = e;
    }
    if (--n == 1) break;
  }
  if (!NearestEven(Q / static_cast<double>(best), a)) return ERROR_INVALID_DATA;
  if (a > kMaxCount || best > kMaxCount) return ERROR_INVALID_PARAMETER;
  out = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(best)};
  return 0;
}

}  // namespace kavrix
