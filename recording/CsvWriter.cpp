// CSV: '#' comment lines with the description, a header row naming each column and its
// unit, then one row per scan whose first column is the scan's time since scan 0
// (index / rate). Lost scans are a comment line where they happened; rows keep their
// own times, so nothing shifts.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "Writer.h"

namespace kavrix::record {
namespace {

// Rows and gap lines collect in buffer_ and reach the stdio file only when the buffer grows past
// kSpill bytes, so each row costs no file call. Flush and Close also push the buffer through
// fflush to disk.
class CsvWriter final : public Writer {
 public:
  // Mode "wb" truncates an existing file. errno is copied at once, before building strings can
  // change it. The whole header is spilled and flushed before the constructor returns, so a file
  // that was created holds at least its header.
  CsvWriter(const std::string& path, const Description& d, bool volts) : d_(d), volts_(volts) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
      const int err = errno;
      throw Failure{CodeOfErrno(err), "cannot create '" + path + "': " + std::strerror(err)};
    }
    std::string h = "# kavrix recording\n";
    h += std::string("# kind: ") + (d.digital ? "digital" : "analog") + "\n";
    h += std::string("# values: ") + (d.digital ? "digital words" : volts ? "volts" : "counts") + "\n";
    h += "# scan_rate_hz: " + Number(d.scan_rate_hz) + "\n";
    char pid[16];
    std::snprintf(pid, sizeof pid, "0x%04X", d.product_id);
    h += std::string("# product_id: ") + pid + "\n";
    h += "# serial_number: " + SerialText(d.serial_number) + "\n";
    h += "# calibration: " + OneLine(d.calibration) + "\n";
    h += "# start_time_utc: " + IsoTime(d.start_time_unix) + "\n";
    h += "# start_time_unix_s: " + Number(d.start_time_unix) + "\n";
    h += "# start_time_uncertainty_s: " + Number(d.start_time_uncertainty_s) + "\n";
    for (const Channel& c : d.channels) {
      h += "# channel " + c.name + ": range_code " + std::to_string(c.range_code);
      if (!d.digital) h += ", volts = " + Number(c.volts_offset) + " + " + Number(c.volts_per_count) + " * counts";
      h += "\n";
    }
    h += "# lost scans appear as '# lost scans FIRST..LAST (COUNT)' lines\n";
    h += "time [s]";
    // Every channel column gets the same unit, e.g. "A0 [V],A1 [V]" for two analog channels
    // written as volts.
    const char* unit = d.digital ? "word" : volts ? "V" : "counts";
    for (const Channel& c : d.channels) h += "," + c.name + " [" + unit + "]";
    h += "\n";
    buffer_ = std::move(h);
    Spill(true);
  }
  ~CsvWriter() override {
    if (file_) std::fclose(file_);
  }

  void Write(std::uint64_t first_scan, const std::uint16_t* counts, std::uint64_t scans) override {
    const std::size_t width = d_.Width();
    for (std::uint64_t s = 0; s < scans; ++s) {
      // The time comes from the absolute scan index divided by the rate, not from a running sum,
      // so rounding never accumulates: scan 250 at 1000 Hz prints "0.25" no matter how the blocks
      // were split.
      buffer_ += Number(static_cast<double>(first_scan + s) / d_.scan_rate_hz);
      for (std::size_t c = 0; c < width; ++c) {
        const std::uint16_t v = counts[s * width + c];
        buffer_ += ',';
        // Volts use each channel's own offset and factor. Counts print as plain integers.
        buffer_ += volts_ ? Number(d_.Volts(c, v)) : std::to_string(v);
      }
      buffer_ += '\n';
      // The size is checked after every row, so the buffer stays near 1 MiB plus one row.
      // Spill(false) hands the bytes to stdio without forcing them to disk.
      if (buffer_.size() >= kSpill) Spill(false);
    }
  }

  // For example, first 100 and count 5 give "# lost scans 100..104 (5)". The line is buffered in
  // order with the rows.
  void Gap(std::uint64_t first, std::uint64_t count) override {
    buffer_ += "# lost scans " + std::to_string(first) + ".." + std::to_string(first + count - 1) + " (" +
               std::to_string(count) + ")\n";
  }

  void Flush() override { Spill(true); }

  // file_ is cleared before fclose, so the destructor does not close the stream a second time even
  // when fclose fails.
  void Close() override {
    Spill(true);
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw Failure{ERROR_GEN_FAILURE, std::string("closing the CSV file: ") + std::strerror(errno)};
  }

 private:
  static constexpr std::size_t kSpill = 1 << 20;

  // to_chars without a format gives the shortest text that reads back to the same double, e.g. 0.1
  // becomes "0.1".
  static std::string Number(double v) {
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
  }
  // Keeps free text such as the calibration inside its single '#' header line.
  static std::string OneLine(std::string s) {
    for (char& ch : s)
      if (ch == '\r' || ch == '\n') ch = ' ';
    return s;
  }

  // A short write throws before the buffer is cleared. With to_disk, the stdio buffer is also
  // flushed.
  void Spill(bool to_disk) {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      throw Failure{ERROR_GEN_FAILURE, std::string("writing the CSV file: ") + std::strerror(errno)};
    buffer_.clear();
    if (to_disk && std::fflush(file_) != 0)
      throw Failure{ERROR_GEN_FAILURE, std::string("writing the CSV file: ") + std::strerror(errno)};
  }

  Description d_;
  bool volts_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<Writer> OpenCsv(const std::string& path, const Description& d, bool volts) {
  return std::make_unique<CsvWriter>(path, d, volts);
}

}  // namespace kavrix::record
