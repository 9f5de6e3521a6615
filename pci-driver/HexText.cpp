#include "HexText.h"

std::optional<uint32_t> ParseHex(const QString& text) {
    if (text.isEmpty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (const QChar c : text) {
        const int digit = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
        if (digit < 0) return std::nullopt;
        value = (value << 4) | uint32_t(digit);
    }
    return value;
}
