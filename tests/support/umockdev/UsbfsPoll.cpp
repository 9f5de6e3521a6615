// libusb waits for completed URBs by polling the usbfs device files for POLLOUT. The
// kernel's files are ready only when a URB can be reaped; umockdev's are regular files,
// always ready, so every thread waiting for a transfer would ask to reap without pause.
// Each of those requests holds umockdev's one ioctl channel, and a thread that asks
// without pause starves the others: a cancel or a submit from another thread then waits
// for seconds. So poll, in front of libc's (this library is preloaded), reports a usbfs
// file ready only while some URB waits to be reaped or some file has left the bus, and
// otherwise waits for one outside the channel, as the kernel's poll would.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/umockdev/UsbfsBus.h"

namespace kavrix::umockdev {
namespace {

struct Gate {
  std::mutex m;
  std::condition_variable changed;
  long reapable = 0;  // URBs done and not yet reaped, over all files
  bool anyGone = false;  // a file whose device left: its requests end in ENODEV at once
};
Gate& TheGate() {
  static auto* g = new Gate;  // used until the process's last thread is gone
  return *g;
}

bool IsUsbfsFile(int fd) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strstr(target, "/dev/bus/usb/") != nullptr;
}

}  // namespace

void UrbsReapable(long change) {
  Gate& g = TheGate();
  {
    std::lock_guard lock(g.m);
    g.reapable += change;
  }
  if (change > 0) g.changed.notify_all();
}

void FileGone() {
  Gate& g = TheGate();
  {
    std::lock_guard lock(g.m);
    g.anyGone = true;
  }
  g.changed.notify_all();
}

}  // namespace kavrix::umockdev

extern "C" __attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const auto real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  bool usbfs = false;
  for (nfds_t i = 0; i < count && !usbfs; ++i)
    usbfs = (fds[i].events & POLLOUT) && fds[i].fd >= 0 && kavrix::umockdev::IsUsbfsFile(fds[i].fd);
  if (!usbfs) return real(fds, count, timeout);
  using Clock = std::chrono::steady_clock;
  const auto until = timeout < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
  auto& g = kavrix::umockdev::TheGate();
  for (;;) {
    const int n = real(fds, count, 0);
    if (n < 0) return n;
    bool open;
    {
      std::lock_guard lock(g.m);
      open = g.reapable > 0 || g.anyGone;
    }
    int ready = n;
    if (!open) {
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0 || !(fds[i].events & POLLOUT) || !kavrix::umockdev::IsUsbfsFile(fds[i].fd)) continue;
        fds[i].revents &= static_cast<short>(~(POLLOUT | POLLIN));
        if (fds[i].revents == 0) --ready;
      }
    }
    if (ready > 0 || Clock::now() >= until) return ready;
    std::unique_lock lock(g.m);
    g.changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return g.reapable > 0 || g.anyGone; });
  }
}
