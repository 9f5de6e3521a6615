/*
 * Writes recordings to CSV: `RecordingName` proposes candidate names, and `Create` tries them in
 * exclusive mode and writes the header. `Write` adds one line per scan, continuing the scan count
 * across calls, and `Close` reports any stream error left from earlier writes.
 */
#include "CsvRecorder.h"

#include <cerrno>
#include <filesystem>

namespace kavrix::panel {

namespace {
constexpr int kMaxNames = 100000;
}  // namespace

// For "data/run.csv" and n = 3 this gives "data/run-3.csv", keeping the folder.
std::string RecordingName(const std::string& wanted, int n) {
  if (n == 1) return wanted;
  const std::filesystem::path path(wanted);
  std::filesystem::path name = path;
  name.replace_filename(path.stem().string() + "-" + std::to_string(n) + path.extension().string());
  return name.string();
}

bool CsvRecorder::Create(const std::string& wanted, const std::vector<std::string>& channels, double hz) {
  Close();
  for (int n = 1; n <= kMaxNames && !file_; ++n) {
    path_ = RecordingName(wanted, n);
    // "x": fails with EEXIST when the file exists, instead of emptying it.
    file_ = std::fopen(path_.c_str(), "wx");
    // Any error other than an existing file ends the search, and `errno` is left for the caller.
    if (!file_ && errno != EEXIST) return false;
  }
  if (!file_) return false;
  width_ = channels.size();
  // A rate of zero or less becomes 1, so `Write`'s time column is the scan number.
  hz_ = hz > 0 ? hz : 1;
  scans_ = 0;
  std::fputs("scan,seconds", file_);
  for (const std::string& name : channels) std::fprintf(file_, ",%s", name.c_str());
  std::fputc('\n', file_);
  return !std::ferror(file_);
}

bool CsvRecorder::Write(const float* values, std::size_t scans) {
  if (!file_) return false;
  for (std::size_t s = 0; s < scans; ++s, ++scans_) {
    // At 1000 Hz, scan 1500 prints as "1500,1.500000".
    std::fprintf(file_, "%llu,%.6f", static_cast<unsigned long long>(scans_), static_cast<double>(scans_) / hz_);
    for (std::size_t c = 0; c < width_; ++c) std::fprintf(file_, ",%.6f", values[s * width_ + c]);
    std::fputc('\n', file_);
  }
  return !std::ferror(file_);
}

bool CsvRecorder::Flush() { return file_ && std::fflush(file_) == 0; }

bool CsvRecorder::Close() {
  if (!file_) return true;
  // Checked before `fclose`, because the stream cannot be queried once it is closed.
  const bool failed = std::ferror(file_) != 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed;
}

}  // namespace kavrix::panel
