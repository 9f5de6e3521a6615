// Identity queries used inside the library as well as exported.
#pragma once

#include <cstdint>

namespace kavrix {

// GetDeviceSerialNumber without the export guard: the device's 64-bit serial number
// from its EEPROM; ERROR_NOT_SUPPORTED (with the value all ones) when unprogrammed.
std::uint32_t ReadSerialNumber(std::uint32_t deviceIndex, std::uint64_t& serial);

}  // namespace kavrix
