#include "core/WorkerThread.h"

#include "kavrix/kavrix_errors.h"

namespace kavrix {

WorkerThread::~WorkerThread() { TerminateAndWait(); }

void WorkerThread::Start() {
  std::lock_guard lock(joinM_);
  if (thread_.joinable() || finished_.IsSet()) return;
  running_.fetch_add(1, std::memory_order_acq_rel);
  try {
    thread_ = std::thread([this] {
    // An exception must not end the application's process: the worker ends with the
    // code every export answers for it.
    try {
      Execute();
    } catch (...) {
      SetResult(ERROR_INTERNAL_ERROR);
    }
    finished_.Set();
    // The last thing the body does: from here on it touches nothing of the library's.
    running_.fetch_sub(1, std::memory_order_acq_rel);
    });
  } catch (...) {
    running_.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
}

std::uint32_t WorkerThread::WaitFor() {
  std::lock_guard lock(joinM_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) return Result();  // the body cannot wait for itself
    thread_.join();
  }
  return Result();
}

}  // namespace kavrix
