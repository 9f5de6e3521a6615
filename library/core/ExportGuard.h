// Nothing escapes an export: every body runs inside one of these guards, which turn any
// exception into ERROR_INTERNAL_ERROR.
#pragma once

#include <cstdint>

#include "kavrix/kavrix.h"
#include "platform/Platform.h"

namespace kavrix {

template <typename F>
std::uint32_t Guard(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ERROR_INTERNAL_ERROR;
  }
}

// For the searches that answer a device index: 0xFFFFFFFF and last error 1359.
template <typename F>
std::uint32_t GuardIndex(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    platform::SetLastError(ERROR_INTERNAL_ERROR);
    return 0xFFFFFFFF;
  }
}

}  // namespace kavrix

// Defines an exported function: C linkage, the platform's calling convention.
#define KAVRIX_EXPORT extern "C" KAVRIX_API
