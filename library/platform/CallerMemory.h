// Access to memory the application handed us. A bad pointer must end in an error code,
// never in a crash of the caller's program, so every read or write of caller memory goes
// through here and reports a fault instead of touching the memory blindly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kavrix {

// Raised where a function has no ERROR_NOACCESS of its own; the export guard answers it.
struct CallerMemoryFault : std::runtime_error {
  CallerMemoryFault() : std::runtime_error("caller memory fault") {}
};

namespace CallerMemory {
// Copies n bytes from the caller's src; false when any of them cannot be read.
// A null pointer is a fault unless n is 0.
bool Read(void* dst, const void* src, std::size_t n);
// Copies n bytes to the caller's dst; false when any of them cannot be written.
bool Write(void* dst, const void* src, std::size_t n);

// One stretch of caller memory and our side of its copy.
struct Piece {
  void* ours;
  void* caller;
  std::size_t n;
};
// Several stretches copied in order as one copy (on Linux, one system call for the few
// bytes of a request), for a request whose arguments come in or go out together. False when
// any byte of any piece cannot be read (written); the pieces before a fault may have
// been copied, none after it. Pieces of 0 bytes are skipped, whatever their pointers.
bool Read(const Piece* pieces, std::size_t count);
bool Write(const Piece* pieces, std::size_t count);

// The bytes from p to the end of its page, counted in the smallest page the library
// runs on (4 KiB): memory is mapped and protected a whole page at a time, so when one
// byte of caller memory can be read at a given moment, so can every byte up to there.
inline std::size_t BytesToPageEnd(const void* p) {
  constexpr std::size_t kPage = 4096;
  return kPage - (reinterpret_cast<std::uintptr_t>(p) & (kPage - 1));
}

template <typename T>
bool ReadValue(T& out, const T* src) {
  return Read(&out, src, sizeof(T));
}
template <typename T>
bool WriteValue(T* dst, const T& value) {
  return Write(dst, &value, sizeof(T));
}
// The throwing forms, for functions whose only answer to a fault is the guard's.
template <typename T>
T Get(const T* src) {
  T v{};
  if (!ReadValue(v, src)) throw CallerMemoryFault();
  return v;
}
template <typename T>
void Put(T* dst, const T& value) {
  if (!WriteValue(dst, value)) throw CallerMemoryFault();
}
// The caller's zero-terminated 8-bit string, read a character at a time so that nothing
// past its end is touched.
inline std::string GetString(const char* src) {
  std::string text;
  for (const char* p = src;; ++p) {
    const char c = Get(p);
    if (c == '\0') return text;
    text.push_back(c);
  }
}
}  // namespace CallerMemory

}  // namespace kavrix
