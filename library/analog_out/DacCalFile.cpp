/*
 * Reads a DAC calibration text file and turns it into a table of kDACCalEntries 16-bit values, one
 * number per line. ReadDACCalFile loads at most kDACCalFileCap bytes into a string padded with one
 * extra '\r'. ParseDACCalText walks that string line by line and hands each trimmed line to
 * ParseDACCalNumber. Any platform failure is reported through SystemError.
 */
#include "analog_out/DacCalFile.h"

#include <new>

#include "kavrix/kavrix_errors.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// Bytes are compared as unsigned, so only control characters and space count as blank. Bytes
// 128..255 stay in the line, where they make the number invalid.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A failure with no recorded system error still reports ERROR_GEN_FAILURE, never 0.
std::uint32_t SystemError() {
  const std::uint32_t e = platform::LastError();
  return e ? e : ERROR_GEN_FAILURE;
}

}  // namespace

bool ParseDACCalNumber(std::string_view s, std::uint32_t& value) {
  std::string_view digits;
  if (s.starts_with("0x") || s.starts_with("0X")) digits = s.substr(2);
  else if (s.starts_with("$") || s.starts_with("x") || s.starts_with("X")) digits = s.substr(1);
  // A null data pointer means no hex prefix was seen. After a prefix the view is never null, so
  // "0x" alone gives empty digits and fails.
  if (digits.data() != nullptr) {
    // Eight hex digits fill 32 bits, so "0x123456789" is rejected rather than losing its top
    // digit.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
  }
  const bool negative = s.starts_with("-");
  if (negative || s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return false;
  // Decimal accepts -2147483648..2147483647. A negative value is kept as its two's complement:
  // "-1" gives 0xFFFFFFFF.
  const std::uint64_t most = negative ? 0x80000000ull : 0x7FFFFFFFull;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > most) return false;  // leading zeros are fine, a 33rd bit is not
  }
  value = static_cast<std::uint32_t>(negative ? 0 - v : v);
  return true;
}

std::uint32_t ParseDACCalText(std::string_view text, std::vector<std::uint16_t>& table) {
  // The table is zeroed first, so on an error the entries not yet parsed read as 0.
  table.assign(kDACCalEntries, 0);
  std::size_t at = 0;
  for (std::size_t j = 0; j < kDACCalEntries;) {
    std::size_t end = at;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    // A line must end in '\r' or '\n'. ReadDACCalFile's padding '\r' ends the file's last line,
    // and a file with too few lines gives ERROR_HANDLE_EOF.
    if (end == text.size()) return ERROR_HANDLE_EOF;
    // With "\r\n" endings the '\n' after each line's '\r' shows up here as an empty line and is
    // skipped.
    if (end == at) {
      ++at;  // an empty line
      continue;
    }
    std::uint32_t v = 0;
    // A line of only blanks trims to empty and fails as invalid data. Only truly empty lines are
    // skipped.
    if (!ParseDACCalNumber(Trim(text.substr(at, end - at)), v)) return ERROR_INVALID_DATA;
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345, and "-1" as 0xFFFF.
    table[j++] = static_cast<std::uint16_t>(v);
    at = end + 1;
  }
  return 0;
}

std::uint32_t ReadDACCalFile(const std::string& path, std::string& text) {
  // Cleared so that SystemError reports the error of this open and not one left over from before.
  platform::SetLastError(0);
  auto file = platform::OpenFileShared(path);
  if (!file) return SystemError();
  const std::int64_t size = file->Size();
  if (size < 0) return SystemError();
  const auto n = static_cast<std::uint32_t>(size > kDACCalFileCap ? kDACCalFileCap : size);
  try {
    // The byte past the file's contents stays '\r' and ends its last line for ParseDACCalText.
    text.assign(std::size_t{n} + 1, '\r');
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  // Read until the whole capped size is in: a file that ends sooner (it shrank) is a
  // failed read.
  std::uint32_t got = 0;
  while (got < n) {
    std::uint32_t part = 0;
    platform::SetLastError(0);
    if (!file->Read(text.data() + got, n - got, &part)) return SystemError();
    // A read of zero bytes before n are in means the file shrank. With the last error cleared at
    // the read, this reports ERROR_GEN_FAILURE unless the system set one.
    if (part == 0) return SystemError();
    got += part;
  }
  return 0;
}

}  // namespace kavrix
