// Linux: the thread's last error (exported as GetLastError/SetLastError so application
// code written for Windows compiles unchanged), thread identity and priority, time.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "kavrix/kavrix.h"
#include "platform/Platform.h"

namespace {
thread_local std::uint32_t t_lastError = 0;
}

extern "C" KAVRIX_API uint32_t GetLastError(void) { return t_lastError; }
extern "C" KAVRIX_API void SetLastError(uint32_t dwErrCode) { t_lastError = dwErrCode; }

namespace kavrix::platform {

std::uint32_t LastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }

// Asked of the system once per thread, not at every transfer that marks itself with it.
// A forked child's thread has an id of its own while it inherits the cached one of the
// thread that forked: the child forgets it (the handler runs in that very thread, the
// child's only one). Where the handler cannot be registered nothing is cached.
namespace {
thread_local std::uint32_t t_threadId = 0;  // 0: not asked yet; no thread has id 0
void ForgetThreadId() { t_threadId = 0; }
}  // namespace

std::uint32_t CurrentThreadId() {
  if (t_threadId != 0) return t_threadId;
  static const bool forkSafe = pthread_atfork(nullptr, nullptr, &ForgetThreadId) == 0;
  const auto id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  if (forkSafe) t_threadId = id;
  return id;
}

// Time-critical is the top of the ordinary, time-shared priorities (nice -20; on Linux
// a nice value belongs to the one thread), not a real-time policy. The threads raised
// read from a device for as long as it has data; one that always has data (an instant
// simulated device) would, under a real-time policy, keep every ordinary thread off its
// processor, the threads that take its data (the callback's, the caller waiting for the
// start) included: they were woken onto that processor and waited there. Refused
// without the right privileges; the thread then keeps normal priority.
void SetCurrentThreadTimeCritical() {
  const auto self = static_cast<id_t>(CurrentThreadId());
  (void)setpriority(PRIO_PROCESS, self, -20);
}

std::uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

std::int64_t PerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t PerformanceFrequency() { return 1000000000; }

void SleepMs(std::uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace kavrix::platform
