// Hexadecimal texts of the PCI tools: values shown upper case without prefix,
// and typed values read as unprefixed hexadecimal of up to 8 digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string HexText(uint32_t value, int minDigits);

// 1 to 8 hexadecimal digits, nothing else; anything else is not a number.
std::optional<uint32_t> ParseHex(std::string_view text);
