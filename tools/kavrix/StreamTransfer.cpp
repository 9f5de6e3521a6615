// kavrix dio stream DEV read|write --count N --rate POINTS/S [--out FILE|- | --in FILE]
// [--format raw|csv|hdf5|sigrok]: one digital stream, moved in frames, with a progress bar
// on long transfers and the rate achieved at the end. A read stream into a .csv, .h5,
// .hdf5 or .sr file (or --format) is a recording of the recording library, every point
// timed; otherwise the file gets the points as little-endian words.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "CaptureFile.h"
#include "Cli.h"
#include "Recorder.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

struct StreamArgs {
  std::string direction;
  std::string device;
  std::uint32_t points = 1024;
  double clock = 1000000.0;
  std::string out, in;
  bool noClobber = false;
  std::string format;
};

constexpr std::uint32_t kFramePoints = 16384;
constexpr std::uint32_t kProgressFrom = 100000;  // points: below this no bar is drawn

// The points a write stream sends, a frame's worth at a time: the file's, or a counter
// when no file is named.
class PointSource {
 public:
  // False (said) when the file cannot be read.
  bool Open(const StreamArgs& a) {
    total_ = a.points;
    if (a.in.empty()) return true;
    file_.open(a.in, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(a.in, ec);
    if (!file_ || ec) {
      std::cerr << "kavrix: cannot read " << a.in << "\n";
      return false;
    }
    total_ = std::min<std::uint64_t>(size / 2, a.points);
    fromFile_ = true;
    return true;
  }
  std::uint64_t Total() const { return total_; }
  // Fills `frame` with up to its size of the points from `at` on; how many.
  std::size_t Next(std::vector<std::uint16_t>& frame, std::uint64_t at) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frame.size(), total_ - at));
    if (!fromFile_) {
      for (std::size_t i = 0; i < n; ++i) frame[i] = static_cast<std::uint16_t>(at + i);
      return n;
    }
    bytes_.resize(2 * n);
    file_.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    const auto got = static_cast<std::size_t>(file_.gcount()) / 2;
    for (std::size_t i = 0; i < got; ++i)
      frame[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes_[2 * i]) |
                                            static_cast<std::uint8_t>(bytes_[2 * i + 1]) << 8);
    return got;
  }

 private:
  std::ifstream file_;
  bool fromFile_ = false;
  std::uint64_t total_ = 0;
  std::vector<char> bytes_;
};

// Where a read stream's points go as they arrive: the capture file (little-endian words),
// or the first few on standard output when no file is named.
class PointSink {
 public:
  explicit PointSink(CaptureFile* file) : file_(file) {}
  // The points go to `r` instead, point k of the stream as scan k of one 16-line word;
  // `latency` is how long the last point of a frame may have waited in the device.
  void Record(Recorder* r, double latency) { rec_ = r, latency_ = latency; }
  bool Put(const std::uint16_t* points, std::size_t n) {
    if (rec_) {
      const bool ok = rec_->Append(next_, points, n, latency_);
      next_ += n;
      return ok;
    }
    if (!file_) {
      for (std::size_t i = 0; i < n && shown_ < 16; ++i, ++shown_) std::cout << (shown_ ? " " : "") << HexText(points[i], 4);
      return true;
    }
    bytes_.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      bytes_[2 * i] = static_cast<char>(points[i] & 0xFF);
      bytes_[2 * i + 1] = static_cast<char>(points[i] >> 8);
    }
    return file_->Write(bytes_.data(), bytes_.size());
  }
  void End(std::uint64_t done) const {
    if (!file_ && shown_) std::cout << (done > 16 ? " ...\n" : "\n");
  }

 private:
  CaptureFile* file_;
  Recorder* rec_ = nullptr;
  double latency_ = 0;
  std::uint64_t next_ = 0;
  std::vector<char> bytes_;
  std::size_t shown_ = 0;
};

int RunStream(const StreamArgs& a) {
  const bool read = a.direction == "read";
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  // The device first, then the files: a wrong index leaves an earlier file as it was.
  if (std::uint32_t e = QueryDeviceInfo(dev, nullptr, nullptr, nullptr, nullptr, nullptr))
    return Fail("QueryDeviceInfo", e);
  if (read && CaptureFile::RefusedExisting(a.out, a.noClobber)) return kExitUsage;
  const OutputFormat format = read ? FormatOfOutput(a.out, a.format, true) : OutputFormat::Own;
  const bool recording = RecordsThroughLibrary(format);
  if (recording && (a.out.empty() || a.out == "-" || !(a.clock > 0) || !RecordingsBuilt())) {
    std::cerr << "kavrix: "
              << (!RecordingsBuilt() ? "this kavrix was built without the recording library: write raw words"
                  : !(a.clock > 0)   ? "a recording needs the stream's --rate: the time of point k is k over the rate"
                                     : "a CSV, HDF5 or sigrok recording goes to a file (--out)")
              << "\n";
    return kExitUsage;
  }
  // From here a signal ends the stream cleanly, the temporary file removed or renamed.
  const InterruptGuard signals;
  PointSource source;
  std::unique_ptr<CaptureFile> file;
  if (read && !recording && !a.out.empty() && !(file = CaptureFile::Open(a.out, false, a.noClobber)))
    return kExitFailure;
  std::unique_ptr<Recorder> record;
  if (!read && !source.Open(a)) return kExitFailure;
  const std::uint64_t total = read ? a.points : source.Total();
  if (total == 0) {
    std::cerr << "kavrix: no points to stream\n";
    return kExitFailure;
  }

  double readHz = read ? a.clock : 0.0, writeHz = read ? 0.0 : a.clock;
  if (std::uint32_t e = DIO_StreamSetClocks(dev, &readHz, &writeHz)) return Fail("DIO_StreamSetClocks", e);
  if (std::uint32_t e = DIO_StreamOpen(dev, read ? 1 : 0)) return Fail("DIO_StreamOpen", e);
  // The stream is closed on every way out.
  const auto closer = std::unique_ptr<const std::uint32_t, void (*)(const std::uint32_t*)>(
      &dev, [](const std::uint32_t* d) { DIO_StreamClose(*d); });
  const double hz = read ? readHz : writeHz;
  std::cerr << (read ? "reading " : "writing ") << total << " points at " << PlainNumber(hz) << " points/s";
  // The clock's divisors give the nearest rate they can: said, beside the one asked for.
  if (a.clock > 0 && std::abs(hz - a.clock) > 1e-6 * a.clock) std::cerr << " (the clock's nearest to " << PlainNumber(a.clock) << ")";
  std::cerr << "\n";

  const bool bar = total >= kProgressFrom;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint16_t> frame(kFramePoints);
  // A read frame holds about a quarter of a second of points (whole 512-byte packets), so
  // that slow streams reach the file as they come, not a full frame's seconds later.
  const std::uint64_t readFrame =
      readHz > 0 ? std::clamp<std::uint64_t>(static_cast<std::uint64_t>(readHz / 4) / 256 * 256, 256, kFramePoints)
                 : kFramePoints;
  PointSink sink(file.get());
  if (recording) {
    RecordSetup setup;
    setup.digital = true;
    setup.channels.push_back({"W0", 0, 1.0, 0.0});
    setup.hz = readHz;
    QueryDeviceInfo(dev, &setup.pid, nullptr, nullptr, nullptr, nullptr);
    GetDeviceSerialNumber(dev, &setup.serial);
    setup.calibration = "none (digital lines)";
    record = std::make_unique<Recorder>(a.out, format, std::move(setup));
    // A frame's last point left the device in its last packet (256 points).
    sink.Record(record.get(), 256.0 / readHz + 0.001);
  }
  std::uint64_t done = 0;
  std::size_t have = 0, at = 0;  // write: points loaded into the frame, and sent of them
  int idle = 0;
  int result = kExitOk;
  ProgressLine progress;
  while (done < total && !InterruptGuard::Interrupted()) {
    if (!read && at == have) {
      have = source.Next(frame, done), at = 0;
      if (have == 0) {
        std::cerr << "kavrix: " << a.in << " ended early\n";
        result = kExitFailure;
        break;
      }
    }
    const auto n = static_cast<std::uint32_t>(read ? std::min<std::uint64_t>(readFrame, total - done) : have - at);
    std::uint32_t bytes = 0;
    if (std::uint32_t e = DIO_StreamFrame(dev, n, frame.data() + at, &bytes)) {
      progress.Finish();
      result = Fail("DIO_StreamFrame", e);
      break;
    }
    const std::uint32_t moved = std::min(bytes / 2, n);
    done += moved;
    if (read && !sink.Put(frame.data(), moved)) {
      result = kExitFailure;
      break;
    }
    if (!read) at += moved;
    // A device paced slower than asked sends short frames; one that sends nothing for
    // long has stopped.
    idle = bytes ? 0 : idle + 1;
    if (idle >= 20) {
      progress.Finish();
      std::cerr << "kavrix: the stream stopped after " << done << " points\n";
      result = kExitFailure;
      break;
    }
    if (bar && progress.Due()) progress.Draw(ProgressBar(done, total));
  }
  if (bar) progress.Finish(result == kExitOk && done == total ? ProgressBar(done, total) : "");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sink.End(done);
  // What arrived is kept under the target's name, also when the stream ended early.
  const bool keep = done > 0 || (result == kExitOk && !InterruptGuard::Interrupted());
  // A failed write has been said by Finish, with what was kept.
  if (file && !file->Finish(keep) && (keep || !file->Why().empty())) result = kExitFailure;
  if (record && !record->Close()) result = kExitFailure;
  if (InterruptGuard::Interrupted()) {
    std::cerr << "kavrix: interrupted after " << done << " samples (" << InterruptGuard::SignalName() << ")";
    if (file && done > 0) std::cerr << "; they are in " << file->Name();
    if (record && record->Started()) std::cerr << "; they are in " << record->Path();
    std::cerr << "\n";
    if (result == kExitOk) result = InterruptGuard::ExitCode();
  }
  char rate[96];
  std::snprintf(rate, sizeof rate, "%llu points in %.3f s: %.0f points/s", static_cast<unsigned long long>(done),
                seconds, seconds > 0 ? done / seconds : 0.0);
  std::cerr << rate << (file && done ? ", written to " + file->Name() : std::string())
            << (record && record->Started() ? ", recorded in " + record->Path() : std::string()) << "\n";
  return result;
}

}  // namespace

void AddDioStreamCommand(CLI::App& dio, Registry& r) {
  auto args = std::make_shared<StreamArgs>();
  auto* sub = dio.add_subcommand("stream", "Stream 16-bit points in or out through the device's FIFO: dio stream DEV read|write");
  // DEV first as in every other command (dio stream 3 read); the direction first (dio stream
  // read 3), as the command once took it, still works.
  sub->add_option("DEV", args->device, "Device index, \"first\" or \"only\"")->required();
  sub->add_option("DIRECTION", args->direction, "read or write")->required();
  sub->add_option("--count,--points", args->points, "Number of points (16-bit words)")->capture_default_str();
  sub->add_option("--rate,--clock", args->clock, "Points per second of the stream clock (0: an external clock)")
      ->capture_default_str();
  auto* out = sub->add_option("--out", args->out,
                              "Read stream: write the points to this file (little-endian), - for standard output");
  auto* in = sub->add_option("--in", args->in, "Write stream: take the points from this file (little-endian)");
  out->excludes(in);
  sub->add_flag("--no-clobber", args->noClobber, "Read stream: refuse to replace an existing --out file");
  sub->add_option("--format", args->format,
                  "Read stream: raw (little-endian words), csv, hdf5 or sigrok (a recording, every point timed); "
                  "else from --out's extension (.csv, .h5, .hdf5, .sr; others raw)")
      ->check(OneOf({"raw", "csv", "hdf5", "sigrok"}));
  r.Add(sub, [args] {
    const auto isDirection = [](const std::string& t) { return t == "read" || t == "write"; };
    if (!isDirection(args->direction) && isDirection(args->device)) std::swap(args->direction, args->device);
    if (!isDirection(args->direction))
      throw CLI::ValidationError("DIRECTION", "read or write (dio stream DEV read|write): " + args->direction);
    if (args->points == 0) throw CLI::ValidationError("--count", "at least 1 point");
    if (!std::isfinite(args->clock) || args->clock < 0)
      throw CLI::ValidationError("--rate", "points per second, 0 (an external clock) or more: " + PlainNumber(args->clock));
    if (args->direction == "read" && !args->in.empty()) throw CLI::ValidationError("--in", "is for write streams");
    if (args->direction == "write" && !args->out.empty()) throw CLI::ValidationError("--out", "is for read streams");
    return RunStream(*args);
  });
}

}  // namespace kavrix::cli
