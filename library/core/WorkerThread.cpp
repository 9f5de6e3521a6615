#include "core/WorkerThread.h"

namespace kavrix {

WorkerThread::~WorkerThread() { TerminateAndWait(); }

void WorkerThread::Start() {
  std::lock_guard lock(joinM_);
  if (thread_.joinable() || finished_.IsSet()) return;
  thread_ = std::thread([this] {
    Execute();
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
