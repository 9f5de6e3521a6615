// One open recording: checks each call, keeps the index of the next scan and the lost
// scans (merged while they touch), and flushes its writer when the interval has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Writer.h"

namespace kavrix::record {

class Recording {
 public:
  Recording(std::unique_ptr<Writer> writer, std::size_t width, std::chrono::milliseconds flush_interval);

  void Append(std::uint64_t first_scan, const std::uint16_t* counts, std::uint64_t scans);
  void NoteLost(std::uint64_t first_missing, std::uint64_t count);
  void Flush();
  void Close();

  std::mutex& Lock() { return mutex_; }

 private:
  void Lost(std::uint64_t first, std::uint64_t count);
  void EmitGap();
  void CheckUsable() const;
  // Runs a writer step; a failure makes the recording refuse further data.
  template <class F>
  void Guarded(F&& step);

  std::mutex mutex_;
  std::unique_ptr<Writer> writer_;
  std::size_t width_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_flush_;
  std::uint64_t end_ = 0;  // the scan after the last one recorded or noted lost
  std::uint64_t gap_first_ = 0, gap_count_ = 0;  // a loss not yet handed to the writer
  bool closed_ = false;
  std::string failed_;  // the first writing failure, when there was one
};

}  // namespace kavrix::record
