/*
 * Push copies as many whole scans as there is free room into the slot after the last held one and
 * counts the rest as dropped, while Drain copies every held scan out oldest first and empties the
 * ring. Both take the one mutex, so a push never sees a half-drained ring. headIndex_ numbers the
 * held scans among all scans offered, so a reader can place them after a gap left by drops.
 */
#include "SampleRing.h"

#include <algorithm>

namespace kavrix::panel {

SampleRing::SampleRing(std::size_t width, std::size_t capacityScans)
    : width_(std::max<std::size_t>(width, 1)),
      capacity_(std::max<std::size_t>(capacityScans, 1)),
      values_(width_ * capacity_) {}

void SampleRing::Push(const float* values, std::size_t scans) {
  std::lock_guard lock(mutex_);
  // With a capacity of 100, 90 held and 25 offered, 10 fit and 15 are dropped.
  const std::size_t fit = std::min(scans, capacity_ - count_);
  // Held scans follow each other: drops come only once the ring is full, after them.
  if (count_ == 0) headIndex_ = pushed_ + dropped_;
  dropped_ += scans - fit;
  pushed_ += fit;
  std::size_t tail = (head_ + count_) % capacity_;
  for (std::size_t done = 0; done < fit;) {
    // Each run stops at the buffer's end, so a wrapping push takes two copies: with a capacity of
    // 8, a tail of 6 and 4 to fit, 2 go to slots 6 and 7, then 2 to slots 0 and 1.
    const std::size_t run = std::min(fit - done, capacity_ - tail);
    std::copy_n(values + done * width_, run * width_, values_.begin() + tail * width_);
    done += run;
    tail = (tail + run) % capacity_;
  }
  count_ += fit;
}

std::size_t SampleRing::Drain(std::vector<float>& out, std::uint64_t* first) {
  std::lock_guard lock(mutex_);
  const std::size_t scans = count_;
  if (first) *first = headIndex_;
  // Out is appended to, never cleared; head_ advances past what was copied, so after the drain the
  // ring is empty and the next Push renumbers headIndex_.
  for (std::size_t done = 0; done < scans;) {
    const std::size_t run = std::min(scans - done, capacity_ - head_);
    const auto from = values_.begin() + head_ * width_;
    out.insert(out.end(), from, from + run * width_);
    done += run;
    head_ = (head_ + run) % capacity_;
  }
  count_ = 0;
  return scans;
}

std::uint64_t SampleRing::Pushed() const {
  std::lock_guard lock(mutex_);
  return pushed_;
}

std::uint64_t SampleRing::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace kavrix::panel
