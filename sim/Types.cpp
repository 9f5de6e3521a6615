/*
 * Formats bytes and numbers as hex for the log. Parses the numbers and hex strings of bench JSON,
 * throwing std::invalid_argument that names the field on bad input.
 */
#include "sim/Types.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kavrix::sim {

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

std::string HexWord(std::uint32_t v, int digits) {
  char buf[16];
  // The width is a minimum and never truncates: HexWord(0x1234, 2) gives "0x1234".
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

std::uint64_t ParseNumber(const Json& j, const std::string& what) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  // A negative integer or a fraction falls through to the error.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    try {
      std::size_t used = 0;
      // Base 0 takes a 0x prefix, and a leading 0 as octal, so "010" is 8. The used count must
      // reach the end, so "12ab" is refused.
      std::uint64_t v = std::stoull(s, &used, 0);
      if (used == s.size() && !s.empty()) return v;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument(what + ": not a number: " + j.dump());
}

Bytes ParseHexBytes(const std::string& text, const std::string& what) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  // Whitespace is removed first, so "01 02" is two bytes while "012" is refused.
  if (digits.size() % 2 != 0) throw std::invalid_argument(what + ": odd number of hex digits");
  Bytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    auto nib = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw std::invalid_argument(what + ": not a hex digit: " + std::string(1, c));
    };
    out.push_back(static_cast<std::uint8_t>(nib(digits[i]) * 16 + nib(digits[i + 1])));
  }
  return out;
}

}  // namespace kavrix::sim
