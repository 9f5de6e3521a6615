// Linux: the kernel copies caller memory for us and reports EFAULT instead of raising
// SIGSEGV. process_vm_readv/writev on our own process is the direct way; some sandboxes
// refuse it (EPERM/ENOSYS), and then a pipe does the same job, since read() and write()
// also answer EFAULT for a bad user buffer.
#include "platform/CallerMemory.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kavrix::CallerMemory {
namespace {

std::atomic<bool> g_useVm{true};

// Our own process id, asked of the system once instead of at every copy (a system call
// each time): a forked child asks again, since the id it inherited names its parent.
std::atomic<pid_t> g_pid{0};
void ForgetPid() { g_pid.store(0, std::memory_order_relaxed); }
pid_t OwnPid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetPid) == 0;
    pid = getpid();
    if (registered) g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

enum class Vm { Ok, Fault, Unavailable };

Vm VmCopy(void* dst, const void* src, std::size_t n, bool callerIsSource) {
  iovec local{callerIsSource ? dst : const_cast<void*>(src), n};
  iovec remote{callerIsSource ? const_cast<void*>(src) : dst, n};
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = callerIsSource ? process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0)
                               : process_vm_writev(OwnPid(), &local, 1, &remote, 1, 0);
    if (r < 0) {
      if (errno == EPERM || errno == ENOSYS) return Vm::Unavailable;
      return Vm::Fault;
    }
    if (r == 0) return Vm::Fault;
    done += static_cast<std::size_t>(r);
    local.iov_base = static_cast<char*>(local.iov_base) + r;
    local.iov_len -= static_cast<std::size_t>(r);
    remote.iov_base = static_cast<char*>(remote.iov_base) + r;
    remote.iov_len -= static_cast<std::size_t>(r);
  }
  return Vm::Ok;
}

// One pipe per thread, made on first use of the fallback.
struct PipePair {
  int fd[2] = {-1, -1};
  PipePair() {
    if (pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~PipePair() {
    if (fd[0] >= 0) close(fd[0]);
    if (fd[1] >= 0) close(fd[1]);
  }
};

bool PipeCopy(void* dst, const void* src, std::size_t n) {
  thread_local PipePair p;
  if (p.fd[0] < 0) return false;
  constexpr std::size_t kChunk = 4096;  // always fits the pipe, so write never blocks
  auto* d = static_cast<char*>(dst);
  auto* s = static_cast<const char*>(src);
  while (n > 0) {
    std::size_t c = n < kChunk ? n : kChunk;
    ssize_t w = write(p.fd[1], s, c);
    if (w <= 0) return false;
    std::size_t got = 0;
    bool ok = true;
    while (got < static_cast<std::size_t>(w)) {
      ssize_t r = read(p.fd[0], d + got, static_cast<std::size_t>(w) - got);
      if (r <= 0) {
        ok = false;
        // Drain what is left so the next copy starts on an empty pipe.
        char sink[kChunk];
        ssize_t left = w - static_cast<ssize_t>(got);
        while (left > 0) {
          ssize_t k = read(p.fd[0], sink, static_cast<std::size_t>(left));
          if (k <= 0) break;
          left -= k;
        }
        break;
      }
      got += static_cast<std::size_t>(r);
    }
    if (!ok) return false;
    d += w;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Copy(void* dst, const void* src, std::size_t n, bool callerIsSource) {
  if (n == 0) return true;
  if ((callerIsSource ? src : static_cast<const void*>(dst)) == nullptr) return false;
  if (g_useVm.load(std::memory_order_relaxed)) {
    switch (VmCopy(dst, src, n, callerIsSource)) {
      case Vm::Ok: return true;
      case Vm::Fault: return false;
      case Vm::Unavailable: g_useVm = false; break;
    }
  }
  return PipeCopy(dst, src, n);
}

}  // namespace

bool Read(void* dst, const void* src, std::size_t n) { return Copy(dst, src, n, true); }
bool Write(void* dst, const void* src, std::size_t n) { return Copy(dst, src, n, false); }

}  // namespace kavrix::CallerMemory
