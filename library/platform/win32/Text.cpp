// Windows: UTF-16 text in the ANSI code page, as the system converts it.
#include <windows.h>

#include <climits>

#include "platform/Platform.h"

namespace kavrix::platform {

std::string WideToAnsi(const std::u16string& text) {
  static_assert(sizeof(char16_t) == sizeof(WCHAR));
  // Empty text gives an empty string, as does text too long for the int length the system call
  // takes.
  if (text.empty() || text.size() > INT_MAX) return {};
  const auto* wide = reinterpret_cast<const WCHAR*>(text.data());
  const int length = static_cast<int>(text.size());
  // The first call only measures the bytes needed and the second fills a string of that size; a
  // failure of either gives an empty string.
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  const int written = ::WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), size, nullptr, nullptr);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

}  // namespace kavrix::platform
