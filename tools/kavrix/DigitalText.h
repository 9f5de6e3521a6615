// Byte strings on the command line of the digital commands: "FF00A5" in, hex or binary out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrix::cli {

// "FF00A5" (byte 0 first; spaces and a 0x prefix allowed); throws CLI::ValidationError.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text);
// Byte 0 first, as hexadecimal pairs or as groups of 8 bits (bit 7 first) separated by spaces.
std::string FormatBytes(const std::uint8_t* data, std::size_t n, bool binary);

}  // namespace kavrix::cli
