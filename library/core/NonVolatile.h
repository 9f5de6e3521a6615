// The application's custom EEPROM area and the optional 2 MiB flash.
#pragma once

#include <cstdint>

namespace kavrix {

inline constexpr std::uint32_t kCustomEEPROMSize = 256;
inline constexpr std::uint16_t kCustomEEPROMBase = 0x1E00;

// CustomEEPROMRead without the export guard, for the searches: the range checks, then
// the read into `data` (our own memory); `size` in: wanted, out: read.
std::uint32_t ReadCustomEEPROM(std::uint32_t deviceIndex, std::uint32_t start, std::uint32_t& size, void* data);

}  // namespace kavrix
