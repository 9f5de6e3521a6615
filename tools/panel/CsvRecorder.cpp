#include "CsvRecorder.h"

namespace kavrix::panel {

bool CsvRecorder::Open(const std::string& path, const std::vector<std::string>& channels, double hz) {
  Close();
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) return false;
  width_ = channels.size();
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
    std::fprintf(file_, "%llu,%.6f", static_cast<unsigned long long>(scans_), static_cast<double>(scans_) / hz_);
    for (std::size_t c = 0; c < width_; ++c) std::fprintf(file_, ",%.6f", values[s * width_ + c]);
    std::fputc('\n', file_);
  }
  return !std::ferror(file_);
}

void CsvRecorder::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace kavrix::panel
