// D/A calibration text: any bytes give 0, ERROR_HANDLE_EOF or ERROR_INVALID_DATA and a
// table of exactly 65,536 entries when they give 0.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analog_out/DacCalFile.h"
#include "kavrix/kavrix_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint16_t> table;
  const std::uint32_t r = kavrix::ParseDACCalText(text, table);
  if (r != 0 && r != ERROR_HANDLE_EOF && r != ERROR_INVALID_DATA) __builtin_trap();
  if (r == 0 && table.size() != kavrix::kDACCalEntries) __builtin_trap();
  // Each line alone, as a number.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      std::uint32_t value = 0;
      (void)kavrix::ParseDACCalNumber(text.substr(start, i - start), value);
      start = i + 1;
    }
  }
  return 0;
}
