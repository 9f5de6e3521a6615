// The hand-over of acquired scans from the acquisition's thread to the window's: a ring of
// whole scans under one lock. The producer never waits: a scan that finds the ring full
// is counted as dropped, so a plot that cannot keep up says so instead of stalling the
// acquisition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kavrix::panel {

class SampleRing {
 public:
  // `width` values make one scan; the ring holds `capacityScans` scans.
  SampleRing(std::size_t width, std::size_t capacityScans);
  std::size_t Width() const { return width_; }

  // Appends `scans` scans (scans × width values); those that do not fit are dropped.
  void Push(const float* values, std::size_t scans);
  // Appends every scan held to `out` and empties the ring; returns the number of scans.
  // `first` gets the index of the first of them among every scan pushed, dropped ones
  // included: the scans held follow each other, and dropped ones leave a gap before the
  // next drain's.
  std::size_t Drain(std::vector<float>& out, std::uint64_t* first = nullptr);

  std::uint64_t Pushed() const;   // scans accepted
  std::uint64_t Dropped() const;  // scans refused because the ring was full

 private:
  const std::size_t width_;
  const std::size_t capacity_;  // in scans
  mutable std::mutex mutex_;
  std::vector<float> values_;
  std::size_t head_ = 0;  // first scan held
  std::size_t count_ = 0; // scans held
  std::uint64_t pushed_ = 0, dropped_ = 0;
  std::uint64_t headIndex_ = 0;  // the index of the first scan held
};

}  // namespace kavrix::panel
