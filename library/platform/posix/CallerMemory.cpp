// Linux: the kernel copies caller memory for us and reports EFAULT instead of raising
// SIGSEGV.
//
// A copy of a request's few bytes (up to 256 in all) goes through a small file in memory
// (a memfd mapped into our own memory): pwritev() from the caller's pieces into the
// file, or preadv() from the file into them, is one system call for all the pieces of a
// request, and costs about half of process_vm_readv/writev, which must look our process
// up and pin every page it touches. Our side of the copy is a plain memcpy to or from
// the mapping. Longer copies gain nothing there (their cost is the copying, which the
// file would do twice); they, and any copy the file cannot answer for sure (a short
// count, an error other than EFAULT), go the long way: process_vm_readv/writev on our
// own process, a piece at a time, or, where a sandbox refuses those (EPERM/ENOSYS), a
// pipe, since read() and write() also answer EFAULT for a bad user buffer. Nothing is
// remembered about caller memory between two copies: it may be unmapped at any time.
#include "platform/CallerMemory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kavrix::CallerMemory {
namespace {

constexpr std::size_t kMaxPieces = 8;

// ---- the copying files -------------------------------------------------------------

// A few files shared by all threads, each taken by one copy at a time: a copy takes the
// first that is free, and one that finds every file taken goes the long way. (Files
// held per thread would need a destructor at the thread's end, which would keep the
// library loaded after it is unloaded.)
constexpr std::size_t kFileSize = 4096;    // one page, mapped
constexpr std::size_t kFileCopyMax = 256;  // bytes a copy may take through it
constexpr unsigned kFiles = 16;

// Each on a cache line of its own, so that threads taking two files do not meet.
struct alignas(64) CopyFile {
  std::atomic<bool> busy{false};
  bool tried = false;
  int fd = -1;
  std::uint8_t* map = nullptr;

  // Made on first use; false when the system offers no such file.
  bool Ready();
  void Release() {
    if (map) munmap(map, kFileSize);
    if (fd >= 0) close(fd);
    map = nullptr;
    fd = -1;
    tried = false;
  }
};

std::atomic<bool> g_useFiles{true};

struct CopyFiles {
  CopyFile file[kFiles];
  // At unload (or exit) the files not in use are closed; one still in use is left to
  // the process's end.
  ~CopyFiles() {
    for (CopyFile& f : file)
      if (!f.busy.exchange(true, std::memory_order_acquire)) f.Release();
  }
} g_files;

std::atomic<pid_t> g_pid{0};

// A forked child holds the parent's files, mapped shared with the parent, and its
// process id: it lets go of both (only the forking thread lives on in the child, and it
// is not inside a copy) and makes its own when it next copies.
void OnFork() {
  g_pid.store(0, std::memory_order_relaxed);
  for (CopyFile& f : g_files.file) {
    f.Release();
    f.busy.store(false, std::memory_order_relaxed);
  }
}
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

bool CopyFile::Ready() {
  if (map) return true;
  if (tried || !g_useFiles.load(std::memory_order_relaxed) || !ForkWatched()) return false;
  tried = true;
  fd = memfd_create("kavrix-caller-copy", MFD_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) g_useFiles = false;
    return false;
  }
  void* m = MAP_FAILED;
  if (ftruncate(fd, kFileSize) == 0) m = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (m == MAP_FAILED) {
    close(fd);
    fd = -1;
    return false;
  }
  map = static_cast<std::uint8_t*>(m);
  return true;
}

// The file a copy may use, taken for it; null when none is free.
CopyFile* TakeFile() {
  for (CopyFile& f : g_files.file)
    if (!f.busy.load(std::memory_order_relaxed) && !f.busy.exchange(true, std::memory_order_acquire)) return &f;
  return nullptr;
}

enum class Answer { Ok, Fault, Unsure };

// All pieces in one pwritev/preadv through a copying file; `iov` names their caller
// sides, in order, `total` bytes in all.
Answer FileCopyWith(CopyFile& file, const Piece* pieces, std::size_t count, const iovec* iov, int k, std::size_t total,
                    bool callerIsSource) {
  if (!file.Ready()) return Answer::Unsure;
  if (!callerIsSource) {
    std::uint8_t* at = file.map;
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].n) std::memcpy(at, pieces[i].ours, pieces[i].n);
      at += pieces[i].n;
    }
  }
  ssize_t r;
  do {
    r = callerIsSource ? pwritev(file.fd, iov, k, 0) : preadv(file.fd, iov, k, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno == EFAULT ? Answer::Fault : Answer::Unsure;
  if (static_cast<std::size_t>(r) != total) return Answer::Unsure;
  if (callerIsSource) {
    const std::uint8_t* at = file.map;
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].n) std::memcpy(pieces[i].ours, at, pieces[i].n);
      at += pieces[i].n;
    }
  }
  return Answer::Ok;
}

Answer FileCopy(const Piece* pieces, std::size_t count, const iovec* iov, int k, std::size_t total, bool callerIsSource) {
  if (!g_useFiles.load(std::memory_order_relaxed)) return Answer::Unsure;
  CopyFile* file = TakeFile();
  if (!file) return Answer::Unsure;
  const Answer a = FileCopyWith(*file, pieces, count, iov, k, total, callerIsSource);
  file->busy.store(false, std::memory_order_release);
  return a;
}

// ---- the long way: one piece at a time -----------------------------------------------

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

bool Copy(const Piece* pieces, std::size_t count, bool callerIsSource) {
  // The caller's sides, and the total, for one system call.
  iovec iov[kMaxPieces];
  int k = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].n == 0) continue;
    if (!pieces[i].caller) return false;
    if (k < static_cast<int>(kMaxPieces)) iov[k] = {pieces[i].caller, pieces[i].n};
    ++k;
    total += pieces[i].n;
  }
  if (total == 0) return true;
  if (total <= kFileCopyMax && k <= static_cast<int>(kMaxPieces)) {
    switch (FileCopy(pieces, count, iov, k, total, callerIsSource)) {
      case Answer::Ok: return true;
      case Answer::Fault: return false;
      case Answer::Unsure: break;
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
