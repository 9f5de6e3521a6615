// Zero-terminated 8-bit strings the application hands us (file names, file lists),
// read through CallerMemory so that a bad pointer cannot crash the caller.
#pragma once

#include <string>

#include "platform/CallerMemory.h"

namespace kavrix {

// The characters before the terminating zero; a fault is raised (the export guard
// answers it).
inline std::string CallerText(const char* text) {
  std::string out;
  for (const char* p = text;; ++p) {
    char c;
    if (!CallerMemory::Read(&c, p, 1)) throw CallerMemoryFault();
    if (c == '\0') return out;
    out.push_back(c);
  }
}

}  // namespace kavrix
