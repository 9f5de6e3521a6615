// The base of every worker thread object: created suspended, its fields set, then
// started; the body polls a termination-request flag; a 32-bit result set by the body;
// a wait that blocks until the body has returned. Freeing it requests termination and
// waits. It is never detached and never frees itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Sync.h"
#include "core/TransferWatch.h"
#include "platform/Platform.h"

namespace kavrix {

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // A derived class must call TerminateAndWait() in its own destructor, before its
  // members go away; this one does it again only as a safety net.
  virtual ~WorkerThread();

  void Start();
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Blocks until the body has returned (at once when it never started); the result.
  std::uint32_t WaitFor();
  bool Finished() const { return finished_.IsSet(); }
  std::uint32_t Result() const { return result_.load(std::memory_order_acquire); }
  // How many workers' bodies are running now, across the library.
  static int Running() { return running_.load(std::memory_order_acquire); }
  // How long an ender lets a transfer of the body's run before it aborts it: a device
  // that answers at all answers a read well within this.
  static constexpr std::chrono::milliseconds kEndGrace{20};
  // Requests termination and waits until the body has returned; meanwhile a transfer of
  // the body's still in flight `grace` after the wait began is aborted.
  void TerminateAndWait(std::chrono::milliseconds grace = kEndGrace) {
    Terminate();
    AwaitEnd(grace);
  }
  // Waits as TerminateAndWait does, without requesting termination.
  std::uint32_t AwaitEnd(std::chrono::milliseconds grace = kEndGrace);
  // The body marks its transfers here (TransferWatch::Scope) so that its end can cut them
  // short.
  TransferWatch& Transfers() { return transfers_; }

 protected:
  virtual void Execute() = 0;
  void SetResult(std::uint32_t r) { result_.store(r, std::memory_order_release); }

 private:
  static void Run(void* self);

  std::unique_ptr<platform::Thread> thread_;
  std::atomic<bool> started_{false};
  std::atomic<std::uint32_t> body_{0};  // the body's thread id, once it runs
  TransferWatch transfers_;
  std::mutex joinM_;
  std::atomic<bool> terminated_{false};
  std::atomic<std::uint32_t> result_{0};
  ManualResetEvent finished_;
  static inline std::atomic<int> running_{0};
};

}  // namespace kavrix
