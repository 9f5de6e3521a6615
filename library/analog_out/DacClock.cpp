#include "analog_out/DacClock.h"

#include <cmath>

#include "core/Clocks.h"
#include "core/DeviceTable.h"
#include "core/Transport.h"
#include "kavrix/kavrix_errors.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kDIOStreamClocks = 0xBD;
}

std::uint32_t DACStreamDivisor(double clock, std::uint16_t& divisor, double& obtained) {
  if (!(clock > 0.0) || !std::isfinite(clock)) return ERROR_INVALID_PARAMETER;
  // The default rounding mode rounds ties to even.
  const double v = std::nearbyint(kTickBaseHz / clock);
  if (v < 1.0 || v > 65535.0) return ERROR_INVALID_PARAMETER;
  divisor = static_cast<std::uint16_t>(v);
  obtained = kTickBaseHz / divisor;
  return 0;
}

std::uint32_t WriteDACClock(std::uint32_t slot, double& clock) {
  TDeviceData& d = DeviceTable[slot];
  if (d.bDACDIOStream) {
    // The digital stream's clock payload: no clock switched off, the write clock's
    // code (it comes byte-swapped: its low byte is the one the device takes first),
    // and no read clock.
    const std::uint16_t code = ComputeOscillatorCode(clock);
    const std::uint8_t payload[5] = {0, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), 0, 0};
    return ControlOut(slot, kDIOStreamClocks, 0, 0, sizeof payload, payload);
  }
  if (d.bDACSlowWaveStream) return WriteTickRate(slot, clock);
  std::uint16_t divisor = 0;
  double obtained = 0.0;
  if (std::uint32_t r = DACStreamDivisor(clock, divisor, obtained)) return r;
  d.CtrDivisor = divisor;
  clock = obtained;
  return ControlOut(slot, kDACStreamDivisor, 0, divisor, 0, nullptr);
}

namespace {
constexpr std::uint16_t kControlSetUp = 0x80;
}  // namespace

std::uint32_t SetUpQueuedStream(std::uint32_t slot, double& clock) {
  std::uint16_t divisor = 0;
  double obtained = 0.0;
  if (std::uint32_t r = DACStreamDivisor(clock, divisor, obtained)) return r;
  if (std::uint32_t r = ControlOut(slot, kDACStreamControl, kControlSetUp, 0, 0, nullptr)) return r;
  if (std::uint32_t r = ControlOut(slot, kDACStreamSetup, 0, 0, 0, nullptr)) return r;
  return WriteDACClock(slot, clock);
}

}  // namespace kavrix
