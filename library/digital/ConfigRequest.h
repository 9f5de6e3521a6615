// The configuration request of the newer firmware: one vendor request whose index
// selects the feature (watchdog, debounce, latch divisor, PWM, automap).
#pragma once

#include <cstdint>
#include <vector>

#include "core/Transport.h"

namespace kavrix {

inline constexpr std::uint8_t kConfigRequest = 0x3C;

inline std::uint32_t SendConfig(std::uint32_t slot, std::uint16_t feature, const std::vector<std::uint8_t>& data) {
  return ControlOut(slot, kConfigRequest, 0, feature, static_cast<std::uint32_t>(data.size()), data.data());
}

// ValidateDeviceIndex, then the newer-firmware check.
inline std::uint32_t CheckNewerFirmware(std::uint32_t& DeviceIndex) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  return CheckFirmware20(DeviceIndex);
}

}  // namespace kavrix
