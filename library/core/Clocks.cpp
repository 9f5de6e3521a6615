#include "core/Clocks.h"

#include <cmath>

#include "core/Transport.h"
#include "kavrix/kavrix_errors.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kConfigRequest = 0x3C;
constexpr std::uint16_t kTickRateCommand = 0x8001;
}  // namespace

std::uint32_t WriteTickRate(std::uint32_t slot, double& rate) {
  std::uint16_t divisor = 0xFFFF;
  double obtained = 0.0;
  if (rate != 0.0) {
    const double v = kTickBaseHz / rate;
    if (v <= 0.0 || std::isnan(v)) return ERROR_INTERNAL_ERROR;  // divisor 0: no rate exists
    // The default rounding mode rounds ties to even.
    divisor = v >= 65535.0 ? 0xFFFF : static_cast<std::uint16_t>(std::nearbyint(v));
    if (divisor == 0) return ERROR_INTERNAL_ERROR;  // v below one half
    obtained = kTickBaseHz / divisor;
  }
  rate = obtained;
  return ControlOut(slot, kConfigRequest, static_cast<std::uint16_t>(0xFFFF - divisor), kTickRateCommand, 0, nullptr);
}

}  // namespace kavrix
