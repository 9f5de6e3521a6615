/*
 * Chooses the writer for a capture and, in builds that have the recording library, drives it
 * through the Recorder. The first Append that has scans opens the file with the channel list and a
 * start time worked back from the wall clock. Later Append and NoteLost calls add to the file and
 * advance end_, and Close, which the destructor also runs, finishes it once. A failure sets
 * failed_ and prints the library's message; later Append, NoteLost and Close calls then return
 * false. Without the library, Append fails at once and the other calls only report whether a
 * failure happened.
 */
#include "Recorder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>

#ifdef __linux__
#include <sys/timex.h>
#endif

#ifdef KAVRIX_TOOL_RECORDINGS
#include "kavrix/record.h"
#endif

namespace kavrix::cli {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without a kernel bound the clock is taken to be within a second of UTC (a clock set by
// hand); a synchronised clock reports its own bound, often a few milliseconds.
constexpr double kUnknownClockError = 1.0;

}  // namespace

OutputFormat FormatOfOutput(const std::string& path, const std::string& format, bool libraryCsv) {
  // An explicit format wins: csv goes to the library only with `libraryCsv`, and any other name,
  // such as own or raw, means Own.
  if (format == "hdf5") return OutputFormat::Hdf5;
  if (format == "sigrok") return OutputFormat::Sigrok;
  if (format == "csv") return libraryCsv ? OutputFormat::Csv : OutputFormat::Own;
  if (!format.empty()) return OutputFormat::Own;
  // The extension is compared in lowercase, so DATA.H5 gives Hdf5.
  const std::string ext = Lower(std::filesystem::path(path).extension().string());
  if (ext == ".h5" || ext == ".hdf5") return OutputFormat::Hdf5;
  if (ext == ".sr") return OutputFormat::Sigrok;
  if (ext == ".csv" && libraryCsv) return OutputFormat::Csv;
  return OutputFormat::Own;
}

bool RecordsThroughLibrary(OutputFormat f) { return f != OutputFormat::Own; }

bool RecordingsBuilt() {
#ifdef KAVRIX_TOOL_RECORDINGS
  return true;
#else
  return false;
#endif
}

WallTime WallClockNow() {
  WallTime t;
  t.unix_s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  t.error_s = kUnknownClockError;
#ifdef __linux__
  struct timex tx {};
  const int state = ::adjtimex(&tx);
  // maxerror (microseconds) is the kernel's bound of the clock's error; it grows while the
  // clock is not synchronised, and TIME_ERROR says the bound is not kept at all.
  if (state != -1 && state != TIME_ERROR) t.error_s = static_cast<double>(tx.maxerror) * 1e-6;
#endif
  return t;
}

RecordChannel AnalogRecordChannel(std::uint32_t channel, std::uint8_t range) {
  // volts = (counts / 65536 x (2 when bipolar) - (1 when bipolar)) x span
  const double span = ((range & 0x02) ? 1.0 : 2.0) * ((range & 0x04) ? 1.0 : 5.0);
  const bool bipolar = range & 0x01;
  RecordChannel c;
  c.name = "ch" + std::to_string(channel);
  c.range = range;
  // A count of 0 gives voltsOffset, and 65535 gives one step below the top of the range.
  c.voltsPerCount = span * (bipolar ? 2.0 : 1.0) / 65536.0;
  c.voltsOffset = bipolar ? -span : 0.0;
  return c;
}

Recorder::Recorder(std::string path, OutputFormat format, RecordSetup setup)
    : path_(std::move(path)), format_(format), setup_(std::move(setup)) {}

// Closing in the destructor finishes the file even when the caller never calls Close; a failure
// there is only printed.
Recorder::~Recorder() { Close(); }

bool Recorder::Failed(const char* what, std::uint32_t code) {
  failed_ = true;
#ifdef KAVRIX_TOOL_RECORDINGS
  std::cerr << "kavrix: cannot write " << path_ << ": " << what << ": " << kavrix_rec_last_message() << " (" << code
            << ")\n";
#else
  std::cerr << "kavrix: cannot write " << path_ << ": " << what << " (" << code << ")\n";
#endif
  // Returning false lets callers write `return Failed(...)`.
  return false;
}

#ifdef KAVRIX_TOOL_RECORDINGS

bool Recorder::Append(std::uint64_t first, const std::uint16_t* counts, std::uint64_t scans, double latency_s) {
  if (failed_) return false;
  // An empty block succeeds without creating the file, so a capture that gets nothing leaves no
  // file.
  if (scans == 0) return true;
  if (!rec_) {
    const WallTime now = WallClockNow();
    // The name pointers point into setup_, which lives as long as the Recorder, and `channels`
    // lives through the open call.
    std::vector<kavrix_rec_channel> channels(setup_.channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i)
      channels[i] = {setup_.channels[i].name.c_str(), setup_.channels[i].range, setup_.channels[i].voltsPerCount,
                     setup_.channels[i].voltsOffset};
    kavrix_rec_desc d{};
    d.kind = setup_.digital ? KAVRIX_REC_DIGITAL : KAVRIX_REC_ANALOG;
    d.channel_count = static_cast<std::uint32_t>(channels.size());
    d.channels = channels.data();
    d.scan_rate_hz = setup_.hz;
    d.product_id = setup_.pid;
    d.serial_number = setup_.serial;
    d.calibration = setup_.calibration.c_str();
    // The block's last scan arrived just now (at most `latency_s` ago): scan 0 is the
    // scans up to it back from here.
    d.start_time_unix = now.unix_s - static_cast<double>(first + scans) / setup_.hz;
    // A negative latency adds nothing to the uncertainty.
    d.start_time_uncertainty_s = now.error_s + std::max(0.0, latency_s);
    kavrix_rec_options o{};
    o.format = format_ == OutputFormat::Hdf5 ? KAVRIX_REC_FORMAT_HDF5
               : format_ == OutputFormat::Sigrok ? KAVRIX_REC_FORMAT_SIGROK
                                                 : KAVRIX_REC_FORMAT_CSV;
    kavrix_recording* r = nullptr;
    // On failure rec_ stays null and failed_ stops any later attempt to open the file.
    if (std::uint32_t e = kavrix_rec_open(path_.c_str(), &d, &o, &r)) return Failed("opening it", e);
    rec_ = r;
    started_ = true;
  }
  if (std::uint32_t e = kavrix_rec_append(static_cast<kavrix_recording*>(rec_), first, counts, scans))
    return Failed("adding scans", e);
  end_ = first + scans;
  return true;
}

bool Recorder::NoteLost(std::uint64_t first, std::uint64_t count) {
  // Lost scans before the file exists, or a count of zero, write nothing.
  if (failed_ || !rec_ || count == 0) return !failed_;  // before the file: nothing to say it in
  if (std::uint32_t e = kavrix_rec_note_lost(static_cast<kavrix_recording*>(rec_), first, count))
    return Failed("noting lost scans", e);
  end_ = first + count;
  return true;
}

bool Recorder::Close() {
  if (!rec_) return !failed_;
  auto* r = static_cast<kavrix_recording*>(rec_);
  // rec_ is cleared before the close call, so a second Close, such as the destructor's, never
  // closes the file again, even when this close fails.
  rec_ = nullptr;
  if (std::uint32_t e = kavrix_rec_close(r)) return Failed("finishing it", e);
  return !failed_;
}

#else

// Without the recording library, the first Append fails with a message and every later one returns
// false.
bool Recorder::Append(std::uint64_t, const std::uint16_t*, std::uint64_t, double) {
  if (failed_) return false;
  failed_ = true;
  std::cerr << "kavrix: this kavrix was built without the recording library (HDF5, sigrok): write raw or CSV\n";
  return false;
}
bool Recorder::NoteLost(std::uint64_t, std::uint64_t) { return !failed_; }
bool Recorder::Close() { return !failed_; }

#endif

}  // namespace kavrix::cli
