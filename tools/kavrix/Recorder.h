// Recordings written by the recording library (libkavrix_record): HDF5 and sigrok
// sessions for the capture commands, and CSV for the digital stream. The file is created
// when the first block of scans arrives, so a capture that gets nothing leaves no file
// and an earlier one of that name stays; the wall-clock time of scan 0 is taken then,
// the first block's length back from its arrival.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavrix::cli {

// Which writer a capture uses.
enum class OutputFormat {
  Own,     // the command's own output: raw words, or its CSV rows
  Csv,     // the recording library's CSV
  Hdf5,
  Sigrok,
};

// --format when given (csv, hdf5, sigrok; `own` names the command's own kinds, such as
// raw), else the extension of `path` (.h5, .hdf5, .sr; .csv only with `libraryCsv`).
OutputFormat FormatOfOutput(const std::string& path, const std::string& format, bool libraryCsv);
bool RecordsThroughLibrary(OutputFormat f);
// Whether this build has the recording library.
bool RecordingsBuilt();

// The wall clock now (seconds since 1970, UTC) and how far it may be off by the kernel's
// own bound (its maximum error; unsynchronised clocks report a large one).
struct WallTime {
  double unix_s = 0;
  double error_s = 0;
};
WallTime WallClockNow();

// One channel: its name, range code and the volts rule's line.
struct RecordChannel {
  std::string name;
  std::uint32_t range = 0;
  double voltsPerCount = 1.0;
  double voltsOffset = 0.0;
};
// An analog channel on a range code, by the device's volts rule.
RecordChannel AnalogRecordChannel(std::uint32_t channel, std::uint8_t range);

struct RecordSetup {
  bool digital = false;
  std::vector<RecordChannel> channels;  // digital: one per 16-line word
  double hz = 0;
  std::uint32_t pid = 0;
  std::uint64_t serial = 0;
  std::string calibration;
};

class Recorder {
 public:
  Recorder(std::string path, OutputFormat format, RecordSetup setup);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Scans first .. first + scans - 1 (channels adjacent). The first call creates the file:
  // scan 0 is then `scans + first` scan periods before now, and `latency_s` (how long the
  // block may have waited before it was seen) is added to the clock's uncertainty.
  // False (said on standard error) when the file cannot be written.
  bool Append(std::uint64_t first, const std::uint16_t* counts, std::uint64_t scans, double latency_s);
  // Scans first .. first + count - 1 are lost (at the end of a stream; a later block's
  // first scan says so by itself). Ignored before the file exists.
  bool NoteLost(std::uint64_t first, std::uint64_t count);
  // Finishes the file; false (said) when it could not be written.
  bool Close();
  // The file was made (it stays true after Close).
  bool Started() const { return started_; }
  const std::string& Path() const { return path_; }
  std::uint64_t End() const { return end_; }

 private:
  bool Failed(const char* what, std::uint32_t code);
  std::string path_;
  OutputFormat format_;
  RecordSetup setup_;
  void* rec_ = nullptr;  // kavrix_recording*
  bool failed_ = false;
  bool started_ = false;
  std::uint64_t end_ = 0;  // the scan after the last recorded or noted lost
};

}  // namespace kavrix::cli
