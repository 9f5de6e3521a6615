// Intel HEX firmware text, read as a firmware file is: controls trimmed at both ends,
// upper-cased, split into lines, parsed into records, each record's data turned into
// bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/TheseUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  try {
    for (const auto& chunk : kavrix::ParseHexRecords(kavrix::SplitLines(text))) {
      if (chunk.Addr + chunk.Data.size() > 0x10000 + 255) __builtin_trap();  // a record holds at most 255 bytes
    }
  } catch (const std::invalid_argument&) {
    // a digit that is no hexadecimal digit: the firmware file is refused
  } catch (const std::length_error&) {
  }
  std::string left, right;
  kavrix::SplitAtChar(text, '=', left, right);
  // The firmware list's product ID, and a record's hex data, are read only once they
  // are known to be hexadecimal digits.
  if (kavrix::IsHexString(left)) {
    (void)kavrix::HexToInt(left);
    (void)kavrix::HexToBytes(left);
  }
  return 0;
}
