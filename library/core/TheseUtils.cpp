/*
 * Helpers for reading text and hexadecimal: splitting text into lines, converting hex digits to
 * numbers and bytes, and turning Intel HEX lines into address and data chunks. ParseHexRecords
 * checks every line before taking any, then uses the 1-based Copy with the record layout: ':' at
 * 1, the length at 2–3, the address at 4–7, the type at 8–9, the data from 10, and the checksum in
 * the last two characters.
 */
#include "core/TheseUtils.h"

#include <stdexcept>

namespace kavrix {

namespace {

// The characters from 1-based `pos`, at most `count` of them; empty beyond the end.
std::string Copy(const std::string& text, std::size_t pos, std::size_t count) {
  if (pos < 1 || pos > text.size()) return {};
  return text.substr(pos - 1, count);
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  // The added CR ends the last line. So "a\nb" gives "a" and "b", "a\n" gives "a" and an empty
  // line, and empty text gives one empty line.
  const std::string s = text + '\r';
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    lines.push_back(s.substr(begin, i - begin));
    // CR LF ends a single line rather than two.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  return lines;
}

std::size_t PosFrom(char ch, const std::string& text, std::size_t start) {
  if (start < 1) start = 1;
  // A start past the end finds nothing, even though find would accept it.
  if (start > text.size()) return 0;
  const std::size_t at = text.find(ch, start - 1);
  return at == std::string::npos ? 0 : at + 1;
}

void SplitAtChar(const std::string& text, char ch, std::string& left, std::string& right) {
  const std::size_t at = text.find(ch);
  if (at == std::string::npos) {
    left = text;
    right.clear();
    return;
  }
  // Copies first: `text` may be one of the outputs.
  std::string l = text.substr(0, at), r = text.substr(at + 1);
  left = std::move(l);
  right = std::move(r);
}

bool IsHexString(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::uint8_t HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<std::uint8_t>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<std::uint8_t>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return static_cast<std::uint8_t>(ch - 'a' + 10);
  throw std::invalid_argument("Invalid hex character \"" + std::string(1, ch) + "\"");
}

std::uint32_t HexToInt(const std::string& text) {
  std::uint32_t v = 0;
  // Only the last eight digits survive the 32-bit shifts.
  for (char c : text) v = v << 4 | HexDigitValue(c);
  return v;
}

std::string HexToBytes(const std::string& text) {
  std::string out((text.size() + 1) / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = HexDigitValue(text[2 * i]);
    const std::uint8_t lo = 2 * i + 1 < text.size() ? HexDigitValue(text[2 * i + 1]) : 0;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

THexChunks ParseHexRecords(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.empty()) continue;
    // A valid line is ':' followed by an even number of digits, so its length is odd. One bad line
    // empties the whole result, even lines that came before it.
    if (line[0] != ':' || !IsHexString(line.substr(1)) || line.size() % 2 == 0) return {};
  }
  THexChunks chunks;
  for (const auto& line : lines) {
    // Only type-00 data records become chunks; every other type is passed over. A line too short
    // to hold a type gives no "00" and is skipped.
    if (line.empty() || Copy(line, 8, 2) != "00") continue;
    THexChunk chunk;
    chunk.Addr = static_cast<std::uint16_t>(HexToInt(Copy(line, 4, 4)));
    // The data field: from character 10 up to the checksum (the last two).
    if (line.size() > 11) chunk.Data = HexToBytes(Copy(line, 10, line.size() - 11));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace kavrix
