// Linux: the kernel copies caller memory for us and reports EFAULT instead of raising
// SIGSEGV: process_vm_readv/writev on our own process, all the pieces of a request in one
// system call, or, where a sandbox refuses those (EPERM/ENOSYS), a pipe, since read()
// and write() also answer EFAULT for a bad user buffer. A copy the one call does not
// finish whole (a piece that faults, a partial transfer) is done again a piece at a time,
// which tells exactly where it stops. Nothing is remembered about caller memory between
// two copies: it may be unmapped at any time. No file of ours stands between the caller's
// memory and ours on the usual way: a program may close descriptors it did not open, and
// a copy must never reach a file of the program's that took the number.
#include "platform/CallerMemory.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kavrix::CallerMemory {
namespace {

constexpr std::size_t kMaxPieces = 8;

std::atomic<pid_t> g_pid{0};

// A forked child has a process id of its own: it asks again at its next copy.
void OnFork() { g_pid.store(0, std::memory_order_relaxed); }
bool ForkWatched() {
  static const bool registered = pthread_atfork(nullptr, nullptr, &OnFork) == 0;
  return registered;
}

// Our own process id, asked of the system once instead of at every copy (a system call
// each time).
pid_t OwnPid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    if (ForkWatched()) g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

std::atomic<bool> g_useVm{true};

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

bool CopyOne(void* dst, const void* src, std::size_t n, bool callerIsSource) {
  if (g_useVm.load(std::memory_order_relaxed)) {
    switch (VmCopy(dst, src, n, callerIsSource)) {
      case Vm::Ok: return true;
      case Vm::Fault: return false;
      case Vm::Unavailable: g_useVm = false; break;
    }
  }
  return PipeCopy(dst, src, n);
}

// All pieces in one process_vm_readv/writev; Ok only when every byte moved.
Vm VmCopyAll(const Piece* pieces, std::size_t count, std::size_t total, bool callerIsSource) {
  iovec ours[kMaxPieces], caller[kMaxPieces];
  unsigned long k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].n == 0) continue;
    if (k == kMaxPieces) return Vm::Fault;  // too many for one call: a piece at a time
    ours[k] = {pieces[i].ours, pieces[i].n};
    caller[k] = {pieces[i].caller, pieces[i].n};
    ++k;
  }
  ssize_t r;
  do {
    r = callerIsSource ? process_vm_readv(OwnPid(), ours, k, caller, k, 0)
                       : process_vm_writev(OwnPid(), ours, k, caller, k, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EPERM || errno == ENOSYS)) return Vm::Unavailable;
  return r >= 0 && static_cast<std::size_t>(r) == total ? Vm::Ok : Vm::Fault;
}

bool Copy(const Piece* pieces, std::size_t count, bool callerIsSource) {
  std::size_t total = 0, nonEmpty = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].n == 0) continue;
    if (!pieces[i].caller) return false;
    total += pieces[i].n;
    ++nonEmpty;
  }
  if (total == 0) return true;
  if (nonEmpty > 1 && g_useVm.load(std::memory_order_relaxed)) {
    switch (VmCopyAll(pieces, count, total, callerIsSource)) {
      case Vm::Ok: return true;
      case Vm::Unavailable: g_useVm = false; break;
      case Vm::Fault: break;  // found out piece by piece below, in order
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Piece& p = pieces[i];
    if (p.n == 0) continue;
    if (!(callerIsSource ? CopyOne(p.ours, p.caller, p.n, true) : CopyOne(p.caller, p.ours, p.n, false))) return false;
  }
  return true;
}

}  // namespace

bool Read(const Piece* pieces, std::size_t count) { return Copy(pieces, count, true); }
bool Write(const Piece* pieces, std::size_t count) { return Copy(pieces, count, false); }

bool Read(void* dst, const void* src, std::size_t n) {
  const Piece p{dst, const_cast<void*>(src), n};
  return Copy(&p, 1, true);
}
bool Write(void* dst, const void* src, std::size_t n) {
  const Piece p{const_cast<void*>(src), dst, n};
  return Copy(&p, 1, false);
}

}  // namespace kavrix::CallerMemory
