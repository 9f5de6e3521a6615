#include "LibraryRecorder.h"

#include "CsvRecorder.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef KAVRIX_PANEL_RECORDINGS
#include "kavrix/record.h"
#endif

namespace kavrix::panel {

namespace {

constexpr int kMaxNames = 100000;

// volts = offset + per * counts by the device's rule for a range code.
void VoltsLine(std::uint8_t range, double& per, double& offset) {
  const double span = ((range & 0x02) ? 1.0 : 2.0) * ((range & 0x04) ? 1.0 : 5.0);
  const bool bipolar = range & 0x01;
  per = span * (bipolar ? 2.0 : 1.0) / 65536.0;
  offset = bipolar ? -span : 0.0;
}

}  // namespace

bool LibraryRecorder::Available() {
#ifdef KAVRIX_PANEL_RECORDINGS
  return true;
#else
  return false;
#endif
}

// A recording that never got a scan leaves no file: the empty one that held its name goes.
bool LibraryRecorder::ReleaseName() {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path_, ec) && std::filesystem::file_size(path_, ec) == 0)
    std::filesystem::remove(path_, ec);
  return true;
}

bool LibraryRecorder::Create(const std::string& wanted, Setup setup) {
  Close();
  error_.clear();
  if (!Available()) {
    error_ = "this panel was built without the recording library (HDF5, sigrok)";
    return false;
  }
  std::error_code ec;
  path_.clear();
  for (int n = 1; n <= kMaxNames && path_.empty(); ++n) {
    const std::string name = RecordingName(wanted, n);
    // A sigrok session's parts folder is taken too: the library refuses to write over it.
    if (std::filesystem::exists(name + ".parts", ec)) continue;
    // The name is taken at once, with an empty file made only if none is there ("x"), so
    // that another recording started before this one's first scans (another device's,
    // the same name asked for) cannot take it too; the recording replaces this file.
    if (std::FILE* reserved = std::fopen(name.c_str(), "wx")) {
      std::fclose(reserved);
      path_ = name;
    } else if (errno != EEXIST) {
      error_ = name + ": " + std::strerror(errno);
      return false;
    }
  }
  if (path_.empty()) {
    error_ = "no free name beside " + wanted;
    return false;
  }
  setup_ = std::move(setup);
  scans_ = 0;
  open_ = true;
  return true;
}

#ifdef KAVRIX_PANEL_RECORDINGS

bool LibraryRecorder::Write(std::uint64_t first, const float* volts, std::size_t scans) {
  if (!open_) return false;
  if (scans == 0) return true;
  const std::size_t width = setup_.channels.size();
  std::vector<double> per(width), offset(width);
  for (std::size_t c = 0; c < width; ++c) VoltsLine(setup_.ranges[c], per[c], offset[c]);
  if (!rec_) {
    std::vector<std::string> names;
    std::vector<kavrix_rec_channel> channels(width);
    for (std::size_t c = 0; c < width; ++c) names.push_back("ch" + std::to_string(setup_.channels[c]));
    for (std::size_t c = 0; c < width; ++c) channels[c] = {names[c].c_str(), setup_.ranges[c], per[c], offset[c]};
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    kavrix_rec_desc d{};
    d.kind = KAVRIX_REC_ANALOG;
    d.channel_count = static_cast<std::uint32_t>(width);
    d.channels = channels.data();
    d.scan_rate_hz = setup_.hz;
    d.product_id = setup_.pid;
    d.serial_number = setup_.serial;
    d.calibration = "the device's tables as they were (the panel loaded none)";
    // The last of these scans converted just now, at most `latency` ago.
    d.start_time_unix = now - static_cast<double>(first + scans) / setup_.hz;
    // The host clock is taken to be within a second of UTC (the panel cannot ask the
    // kernel's bound portably), plus the hand-over's wait.
    d.start_time_uncertainty_s = 1.0 + setup_.latency;
    kavrix_rec_options o{};
    o.format = setup_.format == Format::Hdf5 ? KAVRIX_REC_FORMAT_HDF5 : KAVRIX_REC_FORMAT_SIGROK;
    kavrix_recording* r = nullptr;
    if (kavrix_rec_open(path_.c_str(), &d, &o, &r) != 0) {
      error_ = kavrix_rec_last_message();
      open_ = false;
      return false;
    }
    rec_ = r;
  }
  // The volts were made from counts by the same rule: rounding recovers them.
  counts_.resize(scans * width);
  for (std::size_t s = 0; s < scans; ++s)
    for (std::size_t c = 0; c < width; ++c) {
      const double k = std::nearbyint((volts[s * width + c] - offset[c]) / per[c]);
      counts_[s * width + c] = static_cast<std::uint16_t>(std::clamp(k, 0.0, 65535.0));
    }
  if (kavrix_rec_append(static_cast<kavrix_recording*>(rec_), first, counts_.data(), scans) != 0) {
    error_ = kavrix_rec_last_message();
    return false;
  }
  scans_ += scans;
  return true;
}

bool LibraryRecorder::Flush() {
  if (!rec_) return open_;
  if (kavrix_rec_flush(static_cast<kavrix_recording*>(rec_)) == 0) return true;
  error_ = kavrix_rec_last_message();
  return false;
}

bool LibraryRecorder::Close() {
  if (!open_) return true;
  open_ = false;
  if (!rec_) return ReleaseName();
  auto* r = static_cast<kavrix_recording*>(rec_);
  rec_ = nullptr;
  if (kavrix_rec_close(r) == 0) return true;
  error_ = kavrix_rec_last_message();
  return false;
}

#else

bool LibraryRecorder::Write(std::uint64_t, const float*, std::size_t) { return false; }
bool LibraryRecorder::Flush() { return false; }
bool LibraryRecorder::Close() {
  open_ = false;
  return true;
}

#endif

}  // namespace kavrix::panel
