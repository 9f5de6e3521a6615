// Text and hexadecimal helpers: the firmware list and Intel HEX files are read with
// these. Positions are 1-based where a helper answers a position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrix {

// One data record of a HEX file: the bytes to load at a 16-bit address.
struct THexChunk {
  std::uint16_t Addr = 0;
  std::string Data;
};
using THexChunks = std::vector<THexChunk>;

// Lines ended by CR, LF or CR LF; the last line needs no end. Lines may be empty.
std::vector<std::string> SplitLines(const std::string& text);
// 1-based position of the first `ch` at or after 1-based `start`; 0 when there is none.
std::size_t PosFrom(char ch, const std::string& text, std::size_t start);
// left = text before the first `ch`, right = text after it; without `ch`, left = text
// and right is empty.
void SplitAtChar(const std::string& text, char ch, std::string& left, std::string& right);
// True when every character is a hexadecimal digit (so also for an empty text).
bool IsHexString(const std::string& text);
// The value of the digits, most significant first; digits beyond 32 bits shift out.
std::uint32_t HexToInt(const std::string& text);
// (length + 1) / 2 bytes, two characters each, high nibble first; a lone last
// character is a high nibble.
std::string HexToBytes(const std::string& text);
// 0 to 15; any other character throws std::invalid_argument("Invalid hex character "x"").
std::uint8_t HexDigitValue(char ch);
// The data records of Intel HEX lines (already upper case). Any malformed non-empty
// line makes the whole result empty.
THexChunks ParseHexRecords(const std::vector<std::string>& lines);

}  // namespace kavrix
