/*
 * Keeps a mutex-guarded list of in-flight transfers, one entry per live Scope, and aborts those an
 * ender has waited on too long. A Scope adds its entry with a fresh id, its thread and start time,
 * and removes it by id when it ends. AbortOlderThan walks the list under the same mutex and calls
 * AbortTransfers on each old-enough entry, again at most every kRetry. Once SetUnloading has set
 * the shared flag, the age counts as zero.
 */
#include "core/TransferWatch.h"

#include <algorithm>
#include <atomic>

#include "core/DeviceTable.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {
// Shared by every watch in the process; nothing shown ever clears it.
std::atomic<bool> g_unloading{false};
}

bool AbortTransfers(std::uint32_t slot, std::uint8_t pipe, std::uint32_t threadId) {
  if (slot >= kSlotCount) return false;
  TDeviceData& d = DeviceTable[slot];
  platform::Handle h = platform::kInvalidHandle;
  {
    // The handle is only copied out under the table's lock; the abort itself runs after the lock
    // is released.
    std::lock_guard lock(d.hHandleTableMutex);
    if (d.USBDriverType == dtWinUSB) {
      if (!d.HandleTable.empty()) h = d.HandleTable[0].hDevice;
    } else if (d.USBDriverType == dtCyUSB2 || d.USBDriverType == dtCyUSB3) {
      for (const auto& e : d.HandleTable)
        if (e.ThreadID == threadId && e.hDevice != platform::kInvalidHandle) h = e.hDevice;
    }
  }
  if (h == platform::kInvalidHandle) return false;
  // The abort's own result is of no use here: a transfer it did not reach is tried again.
  if (d.USBDriverType == dtWinUSB) return platform::Host().WinUsbAbortPipe(h, pipe);
  return platform::Host().CancelIoEx(h);
}

TransferWatch::Scope::Scope(TransferWatch& watch, std::uint32_t slot, std::uint8_t pipe) : watch_(watch) {
  std::lock_guard lock(watch_.m_);
  // Ids start at 1 and grow by one, so each destructor removes only its own entry, even when two
  // Scopes share slot, pipe and thread.
  id_ = ++watch_.next_;
  watch_.entries_.push_back({id_, slot, pipe, platform::CurrentThreadId(), Clock::now()});
}

TransferWatch::Scope::~Scope() {
  std::lock_guard lock(watch_.m_);
  auto& e = watch_.entries_;
  e.erase(std::remove_if(e.begin(), e.end(), [this](const Entry& x) { return x.id == id_; }), e.end());
}

bool TransferWatch::AbortOlderThan(std::chrono::milliseconds age, Clock::time_point since) {
  if (g_unloading.load(std::memory_order_acquire)) age = std::chrono::milliseconds(0);
  // Held while aborting, so that a transfer that has ended is never aborted in the name
  // of its successor.
  std::lock_guard lock(m_);
  const auto now = Clock::now();
  for (Entry& e : entries_) {
    // Example: an entry began 100 ms before the ender started waiting at `since`; max picks
    // `since`, so with age 20 ms it is aborted 20 ms into the wait, not at once.
    if (now - std::max(e.began, since) < age) continue;
    // With kRetry 5 ms, an entry aborted at t is skipped until t + 5 ms.
    if (e.aborted && now - e.lastAbort < kRetry) continue;
    AbortTransfers(e.slot, e.pipe, e.thread);
    e.aborted = true;
    e.lastAbort = now;
  }
  return !entries_.empty();
}

void TransferWatch::SetUnloading() { g_unloading.store(true, std::memory_order_release); }

}  // namespace kavrix
