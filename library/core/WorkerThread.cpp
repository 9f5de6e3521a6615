#include "core/WorkerThread.h"

#include "kavrix/kavrix_errors.h"

namespace kavrix {

WorkerThread::~WorkerThread() { TerminateAndWait(); }

void WorkerThread::Start() {
  std::lock_guard lock(joinM_);
  if (thread_.joinable() || finished_.IsSet()) return;
  thread_ = std::thread([this] {
    // An exception must not end the application's process: the worker ends with the
    // code every export answers for it.
    try {
      Execute();
    } catch (...) {
      SetResult(ERROR_INTERNAL_ERROR);
    }
    finished_.Set();
  });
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
