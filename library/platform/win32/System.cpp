// Windows: the thread's last error, identity and priority, time and sleeping are the
// system's own.
#include <windows.h>

#include "platform/Platform.h"

namespace kavrix::platform {

std::uint32_t LastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

std::uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

// Best effort: a refusal leaves the thread at its priority and its last error as it was.
void SetCurrentThreadTimeCritical() {
  const DWORD saved = ::GetLastError();
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  ::SetLastError(saved);
}

std::uint32_t TickCount() { return ::GetTickCount(); }

std::int64_t PerformanceCounter() {
  LARGE_INTEGER v{};
  ::QueryPerformanceCounter(&v);
  return v.QuadPart;
}

std::int64_t PerformanceFrequency() {
  LARGE_INTEGER v{};
  ::QueryPerformanceFrequency(&v);
  return v.QuadPart;
}

void SleepMs(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace kavrix::platform
