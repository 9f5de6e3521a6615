#include "core/WorkerThread.h"

#include "kavrix/kavrix_errors.h"

namespace kavrix {

WorkerThread::~WorkerThread() { TerminateAndWait(); }

void WorkerThread::Run(void* self) {
  auto* w = static_cast<WorkerThread*>(self);
  w->body_.store(platform::CurrentThreadId(), std::memory_order_release);
  // An exception must not end the application's process: the worker ends with the code
  // every export answers for it.
  try {
    w->Execute();
  } catch (...) {
    w->SetResult(ERROR_INTERNAL_ERROR);
  }
  w->finished_.Set();
  // The last thing the body does: from here on it touches nothing of the library's.
  running_.fetch_sub(1, std::memory_order_acq_rel);
}

void WorkerThread::Start() {
  std::lock_guard lock(joinM_);
  if (thread_ || finished_.IsSet()) return;
  running_.fetch_add(1, std::memory_order_acq_rel);
  started_.store(true, std::memory_order_release);
  try {
    thread_ = platform::StartThread(&Run, this);
  } catch (...) {
    started_.store(false, std::memory_order_release);
    running_.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
}

std::uint32_t WorkerThread::AwaitEnd(std::chrono::milliseconds grace) {
  // The body cannot wait for itself, a worker never started has nothing to wait for, and
  // one the system has stopped at process exit never finishes.
  if (started_.load(std::memory_order_acquire) &&
      body_.load(std::memory_order_acquire) != platform::CurrentThreadId() && !platform::OtherThreadsStopped()) {
    const auto retry = static_cast<std::uint32_t>(TransferWatch::kRetry.count());
    const auto since = TransferWatch::Clock::now();
    while (finished_.Wait(retry) == WaitResult::Timeout) transfers_.AbortOlderThan(grace, since);
  }
  return WaitFor();
}

std::uint32_t WorkerThread::WaitFor() {
  std::lock_guard lock(joinM_);
  if (thread_) {
    if (thread_->IsCurrent()) return Result();  // the body cannot wait for itself
    thread_->Join();
    thread_.reset();
  }
  return Result();
}

}  // namespace kavrix
