// Copies of caller buffers for the digital functions, in the two ways they answer a
// buffer that cannot be read: through the export guard, or with ERROR_NOACCESS.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/CallerMemory.h"

namespace kavrix {

// n bytes of the caller's src; a fault is raised (the export guard answers it).
inline std::vector<std::uint8_t> CallerBytes(const void* src, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  if (!CallerMemory::Read(v.data(), src, n)) throw CallerMemoryFault();
  return v;
}

// n bytes of the caller's src, or nothing when they cannot be read.
inline std::optional<std::vector<std::uint8_t>> TryCallerBytes(const void* src, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  if (!CallerMemory::Read(v.data(), src, n)) return std::nullopt;
  return v;
}

// Writes bytes to the caller's dst; a fault is raised.
inline void PutCallerBytes(void* dst, const std::uint8_t* src, std::size_t n) {
  if (!CallerMemory::Write(dst, src, n)) throw CallerMemoryFault();
}

}  // namespace kavrix
