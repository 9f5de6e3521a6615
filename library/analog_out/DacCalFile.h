// D/A calibration files: text of at least 65,536 numbers, one per non-empty line, read
// into the table of one channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix {

inline constexpr std::size_t kDACCalEntries = 65536;
inline constexpr std::uint32_t kDACCalFileCap = 0x8000000;  // bytes read at most

// One number, already trimmed: decimal with an optional sign (32-bit signed range), or
// hexadecimal of 1 to 8 digits after "$", "x", "X", "0x" or "0X". False when malformed.
bool ParseDACCalNumber(std::string_view text, std::uint32_t& value);

// The table of a file's text: LF, CR and CR LF end lines, empty lines are skipped,
// each line is trimmed of characters 0 to 32, entry i is the low 16 bits of the i-th
// number, lines after the 65,536th are ignored. The last line counts only when ended.
// 0, ERROR_HANDLE_EOF (fewer numbers) or ERROR_INVALID_DATA (a line that does not parse).
std::uint32_t ParseDACCalText(std::string_view text, std::vector<std::uint16_t>& table);

// The file's first bytes (at most kDACCalFileCap), followed by a CR so that its last
// line is always ended. A Windows error code on failure.
std::uint32_t ReadDACCalFile(const std::string& path, std::string& text);

}  // namespace kavrix
