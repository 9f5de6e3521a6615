// Recording of acquired scans to a CSV file: a header line, then one line per scan with
// its number, its time in seconds from the start, and the volts of each channel. A
// recording never replaces a file: when the name asked for exists, it takes the first
// free name beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavrix::panel {

// The n-th name a recording tries for `wanted`: itself (n = 1), then "stem-n.ext".
std::string RecordingName(const std::string& wanted, int n);

class CsvRecorder {
 public:
  CsvRecorder() = default;
  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;
  ~CsvRecorder() { Close(); }

  // Creates a new file named `wanted`, or, when that exists, "stem-2.ext", "stem-3.ext"
  // and so on: the first name no file has (the test and the creation are one step, so a
  // file made meanwhile is not replaced either). False when none can be created (errno
  // tells why); Path() is the file created.
  bool Create(const std::string& wanted, const std::vector<std::string>& channels, double hz);
  // Writes `scans` interleaved scans; false when the write failed.
  bool Write(const float* values, std::size_t scans);
  // Hands what was written to the system, so the file on disk keeps up with the run.
  bool Flush();
  // Closes the file; false when its last data could not be written.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  std::uint64_t Scans() const { return scans_; }
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::size_t width_ = 0;
  double hz_ = 1;
  std::uint64_t scans_ = 0;
};

}  // namespace kavrix::panel
