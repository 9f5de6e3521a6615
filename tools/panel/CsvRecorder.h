// Recording of acquired scans to a CSV file: a header line, then one line per scan with
// its number, its time in seconds from the start, and the volts of each channel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavrix::panel {

class CsvRecorder {
 public:
  CsvRecorder() = default;
  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;
  ~CsvRecorder() { Close(); }

  // Creates the file; false when it cannot be created (errno tells why).
  bool Open(const std::string& path, const std::vector<std::string>& channels, double hz);
  // Writes `scans` interleaved scans; false when the write failed.
  bool Write(const float* values, std::size_t scans);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  std::uint64_t Scans() const { return scans_; }

 private:
  std::FILE* file_ = nullptr;
  std::size_t width_ = 0;
  double hz_ = 1;
  std::uint64_t scans_ = 0;
};

}  // namespace kavrix::panel
