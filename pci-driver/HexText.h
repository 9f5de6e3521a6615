// Hexadecimal texts of the PCI tools: values shown upper case without prefix,
// and typed values read as unprefixed hexadecimal of up to 8 digits.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

inline QString HexText(uint32_t value, int minDigits) {
    return QStringLiteral("%1").arg(value, minDigits, 16, QLatin1Char('0')).toUpper();
}

// 1 to 8 hexadecimal digits, nothing else; anything else is not a number.
std::optional<uint32_t> ParseHex(const QString& text);
