// Windows: the memory manager tells us what the caller's pointer may be used for, and
// ReadProcessMemory/WriteProcessMemory on our own process copy without raising an
// access violation. The protection is checked first because WriteProcessMemory makes
// read-only code pages writable for the copy: a stray pointer into the program's code
// must be refused, not written. Guard pages are refused too, since touching one would
// spend the guard that grows a thread's stack.
#include <windows.h>

#include <cstdint>

#include "platform/CallerMemory.h"

namespace kavrix::CallerMemory {
namespace {

constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadable = kWritable | PAGE_READONLY | PAGE_EXECUTE_READ;

bool Accessible(const void* p, std::size_t n, DWORD allowed) {
  auto address = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t end = address + n;
  if (end < address) return false;
  while (address < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) || !(info.Protect & allowed))
      return false;
    address = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// The thread's last error belongs to the transfer the caller is reporting on; a copy
// leaves it as it was.
class KeepLastError {
 public:
  KeepLastError() : saved_(::GetLastError()) {}
  ~KeepLastError() { ::SetLastError(saved_); }

 private:
  DWORD saved_;
};

}  // namespace

bool Read(void* dst, const void* src, std::size_t n) {
  if (n == 0) return true;
  if (!src) return false;
  KeepLastError keep;
  SIZE_T done = 0;
  return Accessible(src, n, kReadable) && ::ReadProcessMemory(::GetCurrentProcess(), src, dst, n, &done) &&
         done == n;
}

bool Write(void* dst, const void* src, std::size_t n) {
  if (n == 0) return true;
  if (!dst) return false;
  KeepLastError keep;
  SIZE_T done = 0;
  return Accessible(dst, n, kWritable) && ::WriteProcessMemory(::GetCurrentProcess(), dst, src, n, &done) &&
         done == n;
}

// Piece by piece: the memory manager has no copy of several stretches in one call.
bool Read(const Piece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (pieces[i].n != 0 && !Read(pieces[i].ours, pieces[i].caller, pieces[i].n)) return false;
  return true;
}

bool Write(const Piece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (pieces[i].n != 0 && !Write(pieces[i].caller, pieces[i].ours, pieces[i].n)) return false;
  return true;
}

}  // namespace kavrix::CallerMemory
