// kavrix adc acquire DEV --bytes N --out FILE|- [--rate SCANS/S] [--format raw|csv|hdf5|sigrok]
// [--volts] [--time]: one bulk acquisition into a file, with a progress bar while the device
// delivers. HDF5 and sigrok recordings (also chosen by --out's extension) go through the
// recording library, whole scans as they arrive.
// The library fills one buffer of the whole capture; that buffer is the output file
// mapped into memory, so the samples go to disk as they arrive and a capture of
// gigabytes takes no gigabytes of memory. Ctrl-C, SIGTERM and SIGHUP keep what arrived.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "AnalogChannels.h"
#include "CaptureFile.h"
#include "Cli.h"
#include "Recorder.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

constexpr std::uint32_t kPipeTimedOut = 121;  // the pipe waited in vain for samples
constexpr std::uint32_t kAborted = 995;
constexpr int kSettledPolls = 40;  // 0.2 s of polls after an abort

struct AcquireArgs {
  std::string device;
  std::uint32_t bytes = 0;
  std::string out;
  double hz = 0.0;
  std::string format;  // raw when neither given nor said by --out's extension
  bool volts = false;
  bool time = false;
  bool noClobber = false;
};

// The device's scan as its configuration block describes it; false (said) when it has none.
bool DeviceScan(std::uint32_t dev, std::uint32_t pid, ScanLayout& layout, const char* need) {
  std::vector<std::uint8_t> block(64);
  std::uint32_t size = static_cast<std::uint32_t>(block.size());
  if (std::uint32_t e = ADC_GetConfig(dev, block.data(), &size)) return Fail("ADC_GetConfig", e), false;
  if (size < 20) {
    std::cerr << "kavrix: " << need << " needs a device with a scanning A/D\n";
    return false;
  }
  block.resize(size);
  layout = LayoutOf(block, MultiplexerOf(pid));
  return true;
}

// The sum of the conversions of value `i` of scan `scan` in the capture's words.
std::uint64_t ScanSum(const std::uint8_t* bytes, const ScanLayout& l, std::uint64_t scan, std::size_t i) {
  const std::uint64_t perScan = l.C() * l.perChannel;
  std::uint64_t sum = 0;
  for (std::uint32_t k = 0; k < l.perChannel; ++k) {
    const std::uint64_t w = scan * perScan + i * l.perChannel + k;
    sum += bytes[2 * w] | bytes[2 * w + 1] << 8;
  }
  return sum;
}

// csv: the scans of the capture's words as rows, a column per channel of the device's
// scan (its configuration block), counts or volts; only whole scans.
class CsvScans {
 public:
  // False (said) when the device has no scan configuration.
  bool Prepare(std::uint32_t dev, std::uint32_t pid) { return DeviceScan(dev, pid, layout_, "--format csv"); }
  // The rows of the whole scans among the first `words` not yet written: the header first,
  // then each scan once, as the samples arrive. With `hz` (the counter clock's scan rate) a
  // seconds column follows the scan number.
  bool Write(CaptureFile& out, const std::uint8_t* bytes, std::uint64_t words, bool volts, double hz) {
    std::string text;
    if (!headed_) {
      text = ScanCsvHeader(layout_.channels, volts, hz > 0);
      headed_ = true;
    }
    const std::uint64_t perScan = layout_.C() * layout_.perChannel;
    for (; (next_ + 1) * perScan <= words; ++next_) {
      text += std::to_string(next_);
      char cell[48];
      if (hz > 0) {
        std::snprintf(cell, sizeof cell, ",%.9f", static_cast<double>(next_) / hz);
        text += cell;
      }
      for (std::size_t i = 0; i < layout_.C(); ++i) {
        const std::uint64_t sum = ScanSum(bytes, layout_, next_, i);
        const double counts = static_cast<double>(sum) / layout_.perChannel;
        if (volts) std::snprintf(cell, sizeof cell, ",%.6f", VoltsOfCounts(counts, layout_.ranges[i]));
        else if (layout_.perChannel == 1) std::snprintf(cell, sizeof cell, ",%llu", static_cast<unsigned long long>(sum));
        else std::snprintf(cell, sizeof cell, ",%g", counts);
        text += cell;
      }
      text += "\n";
      if (text.size() >= (1u << 20) && !out.Write(text.data(), text.size())) return false;
      if (text.size() >= (1u << 20)) text.clear();
    }
    return out.Write(text.data(), text.size());
  }

 private:
  ScanLayout layout_;
  bool headed_ = false;
  std::uint64_t next_ = 0;  // the next scan to write
};

// hdf5, sigrok: the whole scans among the first `words` not yet recorded, each value the
// mean of its conversions in counts.
class RecordedScans {
 public:
  explicit RecordedScans(const ScanLayout& l) : l_(l) {}
  bool Write(Recorder& r, const std::uint8_t* bytes, std::uint64_t words, double latency) {
    const std::uint64_t perScan = l_.C() * l_.perChannel;
    const std::uint64_t first = next_;
    counts_.clear();
    for (; (next_ + 1) * perScan <= words; ++next_)
      for (std::size_t i = 0; i < l_.C(); ++i)
        counts_.push_back(static_cast<std::uint16_t>((ScanSum(bytes, l_, next_, i) + l_.perChannel / 2) / l_.perChannel));
    return r.Append(first, counts_.data(), next_ - first, latency);
  }
  std::uint64_t Scans() const { return next_; }

 private:
  const ScanLayout& l_;
  std::vector<std::uint16_t> counts_;
  std::uint64_t next_ = 0;
};

// Conversions paced by the counter clock: the trigger byte's counter start with scan
// mode, and counter 2 of block 0 running at `hz`.
int StartCounterClock(std::uint32_t dev, double& hz) {
  std::uint8_t block[64] = {};
  std::uint32_t size = sizeof block;
  if (std::uint32_t e = ADC_GetConfig(dev, block, &size)) return Fail("ADC_GetConfig", e);
  if (size < 20) {
    std::cerr << "kavrix: --rate needs a device with the counter-started A/D\n";
    return kExitFailure;
  }
  block[17] = static_cast<std::uint8_t>((block[17] & ~0x02) | 0x05);
  if (std::uint32_t e = ADC_SetConfig(dev, block, &size)) return Fail("ADC_SetConfig", e);
  const double asked = hz;
  if (std::uint32_t e = CTR_StartOutputFreq(dev, 0, &hz)) return Fail("CTR_StartOutputFreq", e);
  if (std::abs(hz - asked) > 1e-6 * asked)
    std::cerr << "kavrix: the counter clock cannot give " << PlainNumber(asked) << " scans/s; it runs at "
              << PlainNumber(hz) << " scans/s\n";
  else
    std::cerr << "counter clock: " << PlainNumber(hz) << " scans/s\n";
  return kExitOk;
}

// How a running acquisition ended: the bytes that arrived, and the exit code.
struct Outcome {
  std::uint64_t bytes = 0;
  int code = kExitOk;
};

// Polls until the worker has ended. `arrived` is called with the bytes in the buffer so far,
// which stay where they are. A signal (Ctrl-C, SIGTERM, SIGHUP) aborts the acquisition and waits for the worker to end:
// the buffer is the mapped file, written to until then.
Outcome WaitForSamples(std::uint32_t dev, std::uint32_t total, const std::function<bool(std::uint64_t)>& arrived) {
  Outcome o;
  ProgressLine progress;
  bool aborted = false;
  int settled = 0;
  for (;;) {
    std::uint32_t left = 0;
    const std::uint32_t e = ADC_BulkPoll(dev, &left);
    if (e == kAborted && aborted) break;
    // An abort that came as the last bytes arrived finds the acquisition complete: the
    // worker then ends with no error, and polls go on saying 0 bytes left.
    if (aborted && e == 0 && left == 0 && ++settled >= kSettledPolls) {
      o.bytes = total;
      break;
    }
    if (e) {
      progress.Finish();
      if (e == kPipeTimedOut) std::cerr << "kavrix: no samples came: is a start source set (--rate, or the trigger byte)?\n";
      o.code = Fail("ADC_BulkPoll", e);
      return o;
    }
    // After an abort the worker reports no bytes left: the count of the last poll before it
    // is what is known to have arrived.
    if (!aborted) o.bytes = (total - left) & ~std::uint64_t{1};
    if (left == 0 && !aborted) break;
    if (!arrived(o.bytes)) {
      o.code = kExitFailure;
      ADC_BulkAbort(dev);
      aborted = true;
    } else if (InterruptGuard::Interrupted() && !aborted) {
      // A finished acquisition's abort returns its result: it ended by itself.
      if (ADC_BulkAbort(dev) != 0) continue;
      aborted = true;
    }
    if (!aborted && progress.Due()) progress.Draw(ProgressBar(o.bytes, total));
    std::this_thread::sleep_for(std::chrono::milliseconds(aborted ? 5 : 50));
  }
  if (aborted && o.code == kExitOk) o.code = InterruptGuard::ExitCode();
  if (o.code == kExitOk) progress.Finish(ProgressBar(total, total));
  else progress.Finish();
  return o;
}

// How long a sample may wait before a poll sees it: the poll's interval and one transfer
// block of the library's default size (31,744 words).
double AcquireLatency(double hz, std::uint64_t wordsPerScan) {
  return 0.05 + 31744.0 / static_cast<double>(wordsPerScan) / hz;
}

// An acquisition into an HDF5 or sigrok recording: the words land in an unnamed mapped
// file; whole scans go to the recording as they arrive.
int AcquireRecording(const AcquireArgs& a, std::uint32_t dev, std::uint32_t pid, OutputFormat format) {
  ScanLayout layout;
  if (!DeviceScan(dev, pid, layout, "an HDF5 or sigrok recording")) return kExitFailure;
  const InterruptGuard signals;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), &std::fclose);
  if (!scratch) {
    std::cerr << "kavrix: cannot create a temporary file for the samples\n";
    return kExitFailure;
  }
  auto mapping = std::make_unique<FileMapping>(scratch.get(), a.bytes);
  if (!mapping->Data()) {
    std::cerr << "kavrix: cannot make room for " << a.bytes << " bytes: " << mapping->Why() << "\n";
    return kExitFailure;
  }
  double hz = a.hz;
  if (int r = StartCounterClock(dev, hz)) return r;
  RecordSetup setup;
  for (std::size_t i = 0; i < layout.C(); ++i) setup.channels.push_back(AnalogRecordChannel(layout.channels[i], layout.ranges[i]));
  setup.hz = hz;
  setup.pid = pid;
  GetDeviceSerialNumber(dev, &setup.serial);
  setup.calibration = "the device's tables as they were (the acquisition loaded none)";
  Recorder recorder(a.out, format, std::move(setup));
  RecordedScans scans(layout);
  const double latency = AcquireLatency(hz, layout.C() * layout.perChannel);

  if (std::uint32_t e = ADC_BulkAcquire(dev, a.bytes, mapping->Data())) return Fail("ADC_BulkAcquire", e);
  const auto* data = static_cast<const std::uint8_t*>(mapping->Data());
  const auto pass = [&](std::uint64_t upTo) { return scans.Write(recorder, data, upTo / 2, latency); };
  Outcome o = WaitForSamples(dev, a.bytes, pass);
  if (o.code != kExitFailure && !pass(o.bytes)) o.code = kExitFailure;
  const bool interrupted = InterruptGuard::Interrupted() && o.code == InterruptGuard::ExitCode();
  if (interrupted) {
    double stop = 0;
    CTR_StartOutputFreq(dev, 0, &stop);
  }
  mapping.reset();
  if (!recorder.Close()) o.code = kExitFailure;
  const std::string written = std::to_string(scans.Scans()) + " scans (" + std::to_string(o.bytes / 2) +
                              " samples) recorded in " + a.out;
  if (interrupted) {
    std::cerr << "kavrix: interrupted after " << o.bytes / 2 << " samples (" << InterruptGuard::SignalName() << ")";
    if (!recorder.Started()) std::cerr << "; " << a.out << " was not written\n";
    else std::cerr << ": " << written << "\n";
  } else if (recorder.Started()) {
    std::cerr << written << "\n";
  }
  return o.code;
}

int Acquire(const AcquireArgs& a) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  // The device first, then the path: a wrong index leaves an earlier file as it was.
  std::uint32_t pid = 0;
  if (std::uint32_t e = QueryDeviceInfo(dev, &pid, nullptr, nullptr, nullptr, nullptr))
    return Fail("QueryDeviceInfo", e);
  const OutputFormat format = FormatOfOutput(a.out, a.format, false);
  if (RecordsThroughLibrary(format)) {
    if (!(a.hz > 0)) throw CLI::ValidationError("--rate", "an HDF5 or sigrok recording needs it: the time of scan k is k over the rate");
    if (a.out == "-") throw CLI::ValidationError("--out", "an HDF5 or sigrok recording goes to a file");
    if (a.time) throw CLI::ValidationError("--time", "goes with --format csv (a recording times every scan itself)");
    if (!RecordingsBuilt()) throw CLI::ValidationError("--format", "this kavrix was built without the recording library");
    if (CaptureFile::RefusedExisting(a.out, a.noClobber)) return kExitUsage;
    return AcquireRecording(a, dev, pid, format);
  }
  const bool csv = a.format == "csv";
  CsvScans scans;
  if (csv && !scans.Prepare(dev, pid)) return kExitFailure;
  if (a.time && !(a.hz > 0)) throw CLI::ValidationError("--time", "needs --rate: the seconds are scans at its rate");
  if (CaptureFile::RefusedExisting(a.out, a.noClobber)) return kExitUsage;
  // From here a signal ends the capture cleanly, the temporary file removed or renamed.
  const InterruptGuard signals;
  auto out = CaptureFile::Open(a.out, csv, a.noClobber);
  if (!out) return kExitFailure;
  // A regular file is the buffer itself. Standard output, a pipe or a device gets the
  // samples as they arrive, and csv its rows as whole scans arrive; the words wait in an
  // unnamed file meanwhile.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(nullptr, &std::fclose);
  const bool direct = !out->Direct() && !csv;
  if (!direct) scratch.reset(std::tmpfile());
  std::FILE* backing = direct ? out->Stream() : scratch.get();
  if (!backing) {
    std::cerr << "kavrix: cannot create a temporary file for the samples\n";
    return kExitFailure;
  }
  auto mapping = std::make_unique<FileMapping>(backing, a.bytes);
  if (!mapping->Data()) {
    std::cerr << "kavrix: cannot make room for " << a.bytes << " bytes for " << out->Name() << ": " << mapping->Why()
              << "\n";
    return kExitFailure;
  }
  double hz = a.hz;
  if (hz > 0)
    if (int r = StartCounterClock(dev, hz)) return r;

  if (std::uint32_t e = ADC_BulkAcquire(dev, a.bytes, mapping->Data())) return Fail("ADC_BulkAcquire", e);
  std::uint64_t sent = 0;
  const auto* data = static_cast<const char*>(mapping->Data());
  const auto pass = [&](std::uint64_t upTo) {
    if (direct || upTo <= sent) return true;
    const bool ok = csv ? scans.Write(*out, reinterpret_cast<const std::uint8_t*>(data), upTo / 2, a.volts, a.time ? hz : 0)
                        : out->Write(data + sent, static_cast<std::size_t>(upTo - sent));
    sent = upTo;
    return ok;
  };
  Outcome o = WaitForSamples(dev, a.bytes, pass);
  if (o.code != kExitFailure && !pass(o.bytes)) o.code = kExitFailure;
  const bool interrupted = InterruptGuard::Interrupted() && o.code == InterruptGuard::ExitCode();
  if (interrupted && hz > 0) {
    // The device would go on converting for the count it was told; its clock stops that.
    double stop = 0;
    CTR_StartOutputFreq(dev, 0, &stop);
  }
  mapping.reset();
  if (direct && !out->Truncate(o.bytes)) o.code = kExitFailure;
  // What arrived is kept under the target's name, also when the capture ended early; a
  // failed write has been said by Finish, with what was kept.
  if (!out->Finish(o.bytes > 0 || o.code == kExitOk) && (o.bytes > 0 || o.code == kExitOk || !out->Why().empty()))
    o.code = kExitFailure;
  const std::string written = std::to_string(o.bytes) + " bytes (" + std::to_string(o.bytes / 2) + " samples) written to " +
                              out->Name() + (csv ? " as csv rows of whole scans" : "");
  if (interrupted) {
    std::cerr << "kavrix: interrupted after " << o.bytes / 2 << " samples (" << InterruptGuard::SignalName() << ")";
    if (o.bytes == 0) std::cerr << "; " << out->Name() << " was not written\n";
    else std::cerr << ": " << written << "\n";
  } else if (o.code == kExitOk || (o.bytes > 0 && out->Why().empty())) {
    std::cerr << written << "\n";
  }
  return o.code;
}

}  // namespace

void AddAcquireCommand(CLI::App& adc, Registry& r) {
  auto a = std::make_shared<AcquireArgs>();
  auto* sub = adc.add_subcommand("acquire", "Bulk acquisition of N bytes of samples into a file");
  sub->add_option("DEV", a->device, "Device index, first or only")->required();
  sub->add_option("--bytes", a->bytes, "Bytes to acquire (2 per sample)")->required();
  sub->add_option("--out", a->out, "File for the samples (little-endian 16-bit words), - for standard output")
      ->required();
  sub->add_option("--rate,--hz", a->hz,
                  "Start a scan of the configured channels at this many scans per second with the counter clock (samples "
                  "per second are this times the channels; 0: as configured)")
      ->capture_default_str();
  sub->add_option("--format", a->format,
                  "raw (the default): the words as they came; csv: a row per scan, a column per channel; hdf5, "
                  "sigrok: a recording with the time of every scan (needs --rate); else from --out's extension "
                  "(.h5, .hdf5, .sr)")
      ->check(OneOf({"raw", "csv", "hdf5", "sigrok"}));
  sub->add_flag("--volts", a->volts, "csv in volts rather than counts (the header says which: ch0_volts, ch0_counts)");
  sub->add_flag("--time", a->time, "csv: a seconds column after the scan number, the time since the first scan (needs --rate)");
  sub->add_flag("--no-clobber", a->noClobber, "Refuse to replace an existing --out file");
  r.Add(sub, [a] {
    if (!std::isfinite(a->hz) || a->hz < 0) throw CLI::ValidationError("--rate", "scans per second, 0 or more: " + PlainNumber(a->hz));
    if (a->volts && a->format != "csv") throw CLI::ValidationError("--volts", "goes with --format csv");
    if (a->bytes < 2) throw CLI::ValidationError("--bytes", "at least 2 (one sample)");
    return Acquire(*a);
  });
}

}  // namespace kavrix::cli
