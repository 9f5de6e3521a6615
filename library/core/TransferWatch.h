// The transfers a thread of the library has in flight, so that the thread that ends its
// work can cut them short: a pipe that never answers must not hold an end, a close, a
// stop or the library's unload. The owner marks each transfer while it runs; the ender
// aborts those that have been in flight for longer than it is willing to wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kavrix {

// Ends the transfers on `pipe` (0x00: the control pipe) that the thread `threadId` has in
// flight on the slot: on the WinUSB path the abort of the pipe (every thread's transfers
// on it), on the legacy path the cancel of that thread's own handle. False when the slot
// has nothing to abort with.
bool AbortTransfers(std::uint32_t slot, std::uint8_t pipe, std::uint32_t threadId);

class TransferWatch {
 public:
  // How often an abort is made again while its transfer stays in flight: an abort that
  // reaches the system before the transfer itself does finds nothing to end.
  static constexpr std::chrono::milliseconds kRetry{5};

  // Marks the calling thread's transfer on the slot's pipe while it lives.
  class Scope {
   public:
    Scope(TransferWatch& watch, std::uint32_t slot, std::uint8_t pipe);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TransferWatch& watch_;
    std::uint64_t id_;
  };

  using Clock = std::chrono::steady_clock;
  // Aborts every marked transfer that has been in flight for at least `age`, counted from
  // `since` for a transfer that began before it (the moment the ender began to wait), at
  // once while the library unloads; and again every kRetry while it stays. True while any
  // is in flight.
  bool AbortOlderThan(std::chrono::milliseconds age, Clock::time_point since = {});

  // From the library's unload on, every ender aborts at once.
  static void SetUnloading();

 private:
  struct Entry {
    std::uint64_t id;
    std::uint32_t slot;
    std::uint8_t pipe;
    std::uint32_t thread;
    Clock::time_point began;
    bool aborted = false;
    Clock::time_point lastAbort{};
  };
  std::mutex m_;
  std::vector<Entry> entries_;
  std::uint64_t next_ = 0;
};

}  // namespace kavrix
