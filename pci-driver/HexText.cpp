/*
 * Formats values as zero-padded upper-case hexadecimal and reads typed hexadecimal back.
 */
#include "HexText.h"

#include <cstdio>

std::string HexText(uint32_t value, int minDigits) {
    char text[16];
    // The width is clamped to 1 to 8: (0x2C0, 4) gives 02C0, (5, 0) gives 5.
    std::snprintf(text, sizeof text, "%0*X", minDigits < 1 ? 1 : minDigits > 8 ? 8 : minDigits, unsigned(value));
    return text;
}

std::optional<uint32_t> ParseHex(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return std::nullopt;
        // At most eight digits, so no shift drops a bit.
        value = (value << 4) | uint32_t(digit);
    }
    return value;
}
