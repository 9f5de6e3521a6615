// The device-interface classes the library enumerates.
#pragma once

#include "platform/Platform.h"

namespace kavrix::platform {

// Devices on the family's legacy kernel driver.
inline constexpr Guid kLegacyDeviceClass{0x6E0B9F14, 0xA3C2, 0x47D8, {0xB9, 0x5A, 0x1D, 0x8E, 0x07, 0xF3, 0xC4, 0x26}};
// Devices on WinUSB.
inline constexpr Guid kWinUsbDeviceClass{0x3B7C41E2, 0x5D90, 0x4A6F, {0x8E, 0x13, 0xC2, 0xF4, 0xA9, 0xB0, 0x6D, 0x75}};
// Devices waiting for firmware, under the microcontroller's loader driver.
inline constexpr Guid kFirmwareLoaderClass{0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

}  // namespace kavrix::platform
