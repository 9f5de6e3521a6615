// Windows-like waits built on the standard library: a semaphore with a maximum count
// whose over-release is lost, a manual-reset event, and waits with a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavrix {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Signaled, Timeout };

class Semaphore {
 public:
  explicit Semaphore(std::int32_t initial = 0, std::int32_t maximum = 0x7FFFFFFF) : count_(initial), max_(maximum) {}

  // Starts over with a new count and maximum (for a record reused by a new stream).
  void Reset(std::int32_t initial, std::int32_t maximum) {
    std::lock_guard lock(m_);
    count_ = initial;
    max_ = maximum;
  }
  // Adds n; false, and nothing added, when that would pass the maximum.
  bool Release(std::int32_t n = 1) {
    {
      std::lock_guard lock(m_);
      if (n <= 0 || count_ > max_ - n) return false;
      count_ += n;
    }
    cv_.notify_all();
    return true;
  }
  WaitResult Wait(std::uint32_t timeoutMs = kInfinite) {
    std::unique_lock lock(m_);
    if (!WaitUntil(lock, timeoutMs, [this] { return count_ > 0; })) return WaitResult::Timeout;
    --count_;
    return WaitResult::Signaled;
  }
  std::int32_t Count() const {
    std::lock_guard lock(m_);
    return count_;
  }

 private:
  template <typename P>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs, P pred) {
    if (timeoutMs == kInfinite) {
      cv_.wait(lock, pred);
      return true;
    }
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::int32_t count_;
  std::int32_t max_;
};

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initial = false) : set_(initial) {}
  void Set() {
    {
      std::lock_guard lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(m_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard lock(m_);
    return set_;
  }
  WaitResult Wait(std::uint32_t timeoutMs = kInfinite) {
    std::unique_lock lock(m_);
    if (timeoutMs == kInfinite) {
      cv_.wait(lock, [this] { return set_; });
      return WaitResult::Signaled;
    }
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; }) ? WaitResult::Signaled
                                                                                          : WaitResult::Timeout;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

}  // namespace kavrix
