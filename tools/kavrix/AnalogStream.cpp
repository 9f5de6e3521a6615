// kavrix adc stream DEV --hz RATE --seconds S [--out FILE] [--volts | --raw] [--channels A-B]:
// ring acquisition paced by the counter clock, read back scan by scan into CSV or raw
// words, with the rate achieved and, when channel 0 counts its own conversions, the
// samples lost on the way.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AnalogChannels.h"
#include "CaptureFile.h"
#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

constexpr int kUsage = 2;
constexpr int kInterrupted = 130;
constexpr std::uint32_t kMaxBlock = 64;
constexpr std::uint32_t kScanBlockBytes = 20;  // blocks shorter than this have no scan settings
constexpr double kRingSeconds = 2.0;
constexpr std::uint64_t kMinRingBytes = 64 * 1024;
constexpr std::uint64_t kMaxRingBytes = 64 * 1024 * 1024;
constexpr std::uint64_t kPacket = 512;
constexpr std::uint64_t kMaxReadValues = 1u << 22;  // one read's doubles: 32 MiB at most
constexpr auto kPollInterval = std::chrono::milliseconds(20);

struct StreamArgs {
  std::string device;
  std::string hz, seconds;
  std::string out;
  std::string channels;
  bool volts = false;
  bool raw = false;
};

std::optional<double> PositiveNumber(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// "A-B" or "A".
std::optional<std::pair<std::uint32_t, std::uint32_t>> ChannelRange(const std::string& text) {
  const auto dash = text.find('-');
  const std::string first = text.substr(0, dash), last = dash == std::string::npos ? first : text.substr(dash + 1);
  std::uint32_t a = 0, b = 0;
  const auto fa = std::from_chars(first.data(), first.data() + first.size(), a);
  const auto fb = std::from_chars(last.data(), last.data() + last.size(), b);
  if (first.empty() || last.empty() || fa.ec != std::errc() || fa.ptr != first.data() + first.size() ||
      fb.ec != std::errc() || fb.ptr != last.data() + last.size())
    return std::nullopt;
  return std::make_pair(a, b);
}

// The sum of a value's conversions, back from its volts: the volts rule inverted for
// the range code. The sum is an integer, so rounding recovers it exactly.
std::uint32_t SumOfVolts(double volts, std::uint8_t range, std::uint32_t perChannel) {
  double v = volts / ((range & 0x02) ? 1.0 : 2.0) / ((range & 0x04) ? 1.0 : 5.0);
  if (range & 0x01) v = (v + 1.0) / 2.0;
  const double sum = std::nearbyint(v * 65536.0 * perChannel);
  return sum <= 0 ? 0u : static_cast<std::uint32_t>(std::min(sum, 65535.0 * perChannel));
}

// Watches channel 0 of every scan: on a bench whose channel 0 counts its conversions
// (the k-th reads k modulo 65536), each scan's first conversion of it is S past the
// previous scan's; a larger step is conversions lost.
class SequenceWatch {
 public:
  SequenceWatch(std::uint32_t perChannel, std::size_t channels) : S_(perChannel), C_(channels) {}

  void Feed(std::uint32_t sum, std::uint64_t scan) {
    switch (state_) {
      case State::First:
        if (auto k = FirstOf(sum)) next_ = Step(*k), state_ = State::Second;
        else state_ = State::None;
        return;
      case State::Second:
        state_ = SumFrom(next_) == sum ? State::Counting : State::None;
        next_ = Step(next_);
        return;
      case State::Counting:
        if (SumFrom(next_) == sum) {
          next_ = Step(next_);
          resumed_ = false;
          return;
        }
        // A gap must be followed by counting in step again; otherwise the scans are no
        // longer whole (samples lost within a scan) and this column is another channel.
        if (auto k = FirstOf(sum); k && !resumed_) {
          gap_ = static_cast<std::uint64_t>((*k - next_) & 0xFFFF) * C_;
          gapAt_ = scan;
          lost_ += gap_;
          next_ = Step(*k);
          resumed_ = true;
        } else {
          // The gap just counted was no gap but where the counting stopped.
          state_ = State::Broken;
          if (resumed_) lost_ -= gap_;
          brokenAt_ = resumed_ ? gapAt_ : scan;
        }
        return;
      case State::None:
      case State::Broken:
        return;
    }
  }
  bool Counting() const { return state_ == State::Counting; }
  bool Broken() const { return state_ == State::Broken; }
  std::uint64_t Lost() const { return lost_; }
  std::uint64_t BrokenAt() const { return brokenAt_; }

 private:
  enum class State { First, Second, Counting, None, Broken };
  std::uint32_t Step(std::uint32_t k) const { return (k + S_) & 0xFFFF; }
  // The sum of S conversions counting on from k, wrapping at 65536.
  std::uint64_t SumFrom(std::uint32_t k) const {
    const std::uint64_t wrapped = k + S_ > 65536 ? k + S_ - 65536 : 0;
    return std::uint64_t{S_} * k + std::uint64_t{S_} * (S_ - 1) / 2 - 65536 * wrapped;
  }
  std::optional<std::uint32_t> FirstOf(std::uint64_t sum) const {
    for (std::uint64_t w = 0; w < S_; ++w) {
      const std::uint64_t n = sum + 65536 * w;
      const std::uint64_t tri = std::uint64_t{S_} * (S_ - 1) / 2;
      if (n < tri || (n - tri) % S_) continue;
      const std::uint64_t k = (n - tri) / S_;
      if (k < 65536 && SumFrom(static_cast<std::uint32_t>(k)) == sum) return static_cast<std::uint32_t>(k);
    }
    return std::nullopt;
  }

  std::uint32_t S_;
  std::size_t C_;
  State state_ = State::First;
  std::uint32_t next_ = 0;
  bool resumed_ = false;
  std::uint64_t gap_ = 0, gapAt_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t brokenAt_ = 0;
};

// The scans' destination: CSV rows or raw words, whole scans only, so a file ended by
// Ctrl-C never holds a partial row.
class ScanWriter {
 public:
  enum class Format { Counts, Volts, Raw };
  ScanWriter(std::FILE* f, Format format, const ScanLayout& l) : f_(f), format_(format), l_(l) {
    buf_.reserve(kFlushAt + 4096);
  }
  void Header() {
    if (!f_ || format_ == Format::Raw) return;
    std::string h = "scan";
    for (auto c : l_.channels) h += ",ch" + std::to_string(c);
    h += "\n";
    buf_.insert(buf_.end(), h.begin(), h.end());
  }
  // One scan: its values in volts and their conversion sums.
  bool Scan(std::uint64_t index, const double* volts, const std::uint32_t* sums) {
    if (!f_) return true;
    if (format_ == Format::Raw) {
      for (std::size_t i = 0; i < l_.C(); ++i) {
        const std::uint32_t w = (sums[i] + l_.perChannel / 2) / l_.perChannel;
        buf_.push_back(static_cast<char>(w & 0xFF));
        buf_.push_back(static_cast<char>(w >> 8));
      }
    } else {
      char text[48];
      Put(text, std::to_chars(text, text + sizeof text, index).ptr);
      for (std::size_t i = 0; i < l_.C(); ++i) {
        buf_.push_back(',');
        char* end;
        if (format_ == Format::Volts)
          end = std::to_chars(text, text + sizeof text, volts[i], std::chars_format::fixed, 6).ptr;
        else if (l_.perChannel == 1)
          end = std::to_chars(text, text + sizeof text, sums[i]).ptr;
        else
          end = std::to_chars(text, text + sizeof text, static_cast<double>(sums[i]) / l_.perChannel).ptr;
        Put(text, end);
      }
      buf_.push_back('\n');
    }
    return buf_.size() < kFlushAt || Flush();
  }
  // False once any write has failed.
  bool Flush() {
    if (f_ && !buf_.empty()) failed_ = std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size() || failed_;
    buf_.clear();
    return !failed_;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  void Put(const char* b, const char* e) { buf_.insert(buf_.end(), b, e); }
  std::FILE* f_;
  Format format_;
  const ScanLayout& l_;
  std::vector<char> buf_;
  bool failed_ = false;
};

// Ring bytes for about two seconds of scans, within bounds, in whole packets.
std::uint32_t RingBytesFor(double hz, std::uint64_t scanSamples) {
  const double want = std::min<double>(kRingSeconds * hz * scanSamples * 2, kMaxRingBytes);
  const auto bytes = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(want), kMinRingBytes, kMaxRingBytes);
  return static_cast<std::uint32_t>((bytes + kPacket - 1) / kPacket * kPacket);
}

// What the command line asks for, checked before the device is touched.
struct StreamRequest {
  std::uint32_t dev = 0;
  double hz = 0, seconds = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> channels;
};

std::optional<StreamRequest> ParseRequest(const StreamArgs& a) {
  StreamRequest q;
  const auto hz = PositiveNumber(a.hz), seconds = PositiveNumber(a.seconds);
  if (!hz || !seconds) {
    std::cerr << "kavrix: " << (!hz ? "--rate (--hz)" : "--seconds") << " must be a number above 0\n";
    return std::nullopt;
  }
  q.hz = *hz, q.seconds = *seconds;
  if (a.volts && a.raw) {
    std::cerr << "kavrix: --raw words are counts: --volts does not go with it\n";
    return std::nullopt;
  }
  if (!a.channels.empty() && !(q.channels = ChannelRange(a.channels))) {
    std::cerr << "kavrix: --channels takes FIRST-LAST or one channel: " << a.channels << "\n";
    return std::nullopt;
  }
  q.dev = ParseDeviceIndex(a.device);
  return q;
}

// The device's block made ready for the stream: the channels asked for, conversions
// started by the counter clock a whole scan at a time. 0, or the exit code.
int PrepareBlock(const StreamRequest& q, std::vector<std::uint8_t>& block, Multiplexer& mux) {
  block.assign(kMaxBlock, 0);
  std::uint32_t size = kMaxBlock;
  if (std::uint32_t e = ADC_GetConfig(q.dev, block.data(), &size)) return Fail("ADC_GetConfig", e);
  block.resize(size);
  if (size < kScanBlockBytes) {
    std::cerr << "kavrix: adc stream needs a device with the counter-started, scanning A/D\n";
    return 1;
  }
  std::uint32_t pid = 0;
  if (std::uint32_t e = QueryDeviceInfo(q.dev, &pid, nullptr, nullptr, nullptr, nullptr))
    return Fail("QueryDeviceInfo", e);
  mux = MultiplexerOf(pid);
  if (q.channels) {
    const auto [first, last] = *q.channels;
    if (first >= mux.channels || last >= mux.channels) {
      std::cerr << "kavrix: --channels: this device has channels 0 to " << mux.channels - 1 << "\n";
      return kUsage;
    }
    block[18] = static_cast<std::uint8_t>((first & 0x0F) | (last & 0x0F) << 4);
    if (size > 20) block[20] = static_cast<std::uint8_t>((first >> 4) | (last & 0xF0));
  }
  block[17] = static_cast<std::uint8_t>((block[17] & ~0x02) | 0x05);
  return 0;
}

// One running stream: the ring read back until the time is up, Ctrl-C, or a failure.
class RingReader {
 public:
  RingReader(std::uint32_t dev, std::vector<std::uint8_t>& block, const ScanLayout& l, std::uint32_t ringBytes)
      : dev_(dev), block_(block), l_(l), ringScans_(std::max<std::uint64_t>(1, ringBytes / 2 / (l.C() * l.perChannel))),
        capacity_(std::clamp<std::uint64_t>(ringScans_ / 4, 1, kMaxReadValues / l.C())),
        values_(capacity_ * l.C()), sums_(l.C()), sequence_(l.perChannel, l.C()) {}

  // Reads until `until`; 0, or 1 after a failure (already reported).
  int Run(ScanWriter& writer, std::chrono::steady_clock::time_point until) {
    const auto t0 = std::chrono::steady_clock::now();
    auto shownAt = t0;
    std::uint64_t shownScans = 0;
    ProgressLine progress;
    int result = 0;
    while (!InterruptGuard::Interrupted() && result == 0 && std::chrono::steady_clock::now() < until) {
      std::uint64_t waiting = 0;
      const bool more = Drain(writer, waiting);
      const auto now = std::chrono::steady_clock::now();
      if (readError_ || writeFailed_) {
        progress.Finish();
        if (readError_ == ERROR_BUFFER_OVERFLOW) std::cerr << "kavrix: the ring overflowed: scans were lost\n";
        // The writer's failure is reported when the file is closed.
        result = readError_ ? Fail("ADC_ReadData", readError_) : 1;
        break;
      }
      if (progress.Due()) {
        const double dt = std::chrono::duration<double>(now - shownAt).count();
        char text[128];
        std::snprintf(text, sizeof text, "%llu scans  %.1f scans/s  ring %.1f%% full",
                      static_cast<unsigned long long>(scans_), dt > 0 ? (scans_ - shownScans) / dt : 0.0,
                      100.0 * std::min(1.0, static_cast<double>(waiting) / static_cast<double>(ringScans_)));
        progress.Draw(text);
        shownScans = scans_, shownAt = now;
      }
      if (!more && now < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, until - now));
    }
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return result;
  }
  std::uint64_t Scans() const { return scans_; }
  double Seconds() const { return seconds_; }
  const SequenceWatch& Sequence() const { return sequence_; }

 private:
  // Takes what waits in the ring, `capacity_` scans a read, and adds it to `waiting`:
  // what the reads found is how full the ring was. True when the last read was full,
  // so more may be waiting.
  bool Drain(ScanWriter& writer, std::uint64_t& waiting) {
    std::uint32_t got = 0;
    do {
      got = static_cast<std::uint32_t>(capacity_);
      const std::uint32_t e = ADC_ReadData(dev_, block_.data(), &got, values_.data(), 0.0);
      if (e == ERROR_TIMEOUT) return false;
      if ((readError_ = e)) return false;
      for (std::uint32_t k = 0; k < got; ++k) {
        const double* v = values_.data() + k * l_.C();
        for (std::size_t i = 0; i < l_.C(); ++i) sums_[i] = SumOfVolts(v[i], l_.ranges[i], l_.perChannel);
        if (l_.zeroAt) sequence_.Feed(sums_[*l_.zeroAt], scans_);
        if ((writeFailed_ = !writer.Scan(scans_, v, sums_.data()))) return false;
        ++scans_;
      }
      waiting += got;
    } while (got == capacity_ && !InterruptGuard::Interrupted());
    return got == capacity_;
  }

  std::uint32_t dev_;
  std::vector<std::uint8_t>& block_;
  const ScanLayout& l_;
  std::uint64_t ringScans_;
  std::uint64_t capacity_;
  std::vector<double> values_;
  std::vector<std::uint32_t> sums_;
  SequenceWatch sequence_;
  std::uint64_t scans_ = 0;
  double seconds_ = 0;
  std::uint32_t readError_ = 0;
  bool writeFailed_ = false;
};

// The summary, last on standard error; the exit code it adds (1 when samples were lost).
int Summarise(const RingReader& r, double hz) {
  char line[160];
  std::snprintf(line, sizeof line, "%llu scans received in %.3f s: %.1f scans/s (programmed: %.10g scans/s)\n",
                static_cast<unsigned long long>(r.Scans()), r.Seconds(),
                r.Seconds() > 0 ? r.Scans() / r.Seconds() : 0.0, hz);
  std::cerr << line;
  const SequenceWatch& s = r.Sequence();
  if (s.Broken()) {
    // Samples lost within a scan put every later value in another channel's column:
    // how many went is no longer known.
    std::cerr << "lost: unknown: channel 0 stopped counting in step at scan " << s.BrokenAt();
    if (s.Lost()) std::cerr << ", after " << s.Lost() << " samples lost";
    std::cerr << "\n";
    return 1;
  }
  if (!s.Counting()) return 0;
  std::cerr << "lost: " << s.Lost() << " samples\n";
  return s.Lost() ? 1 : 0;
}

int RunStream(const StreamArgs& a) {
  const auto q = ParseRequest(a);
  if (!q) return kUsage;
  std::vector<std::uint8_t> block;
  Multiplexer mux;
  if (int r = PrepareBlock(*q, block, mux)) return r;
  const ScanLayout layout = LayoutOf(block, mux);
  const std::uint32_t ringBytes = RingBytesFor(q->hz, layout.C() * layout.perChannel);

  // The scans go to a file beside the target as they come; it takes the target's name at
  // the end, also after Ctrl-C, so an earlier file is replaced only by a stream that ran.
  const InterruptGuard signals;
  std::unique_ptr<CaptureFile> file;
  if (!a.out.empty() && !(file = CaptureFile::Open(a.out, !a.raw))) return 1;
  std::FILE* out = file ? file->Stream() : nullptr;
  ScanWriter writer(out, a.raw ? ScanWriter::Format::Raw : a.volts ? ScanWriter::Format::Volts : ScanWriter::Format::Counts,
                    layout);
  RingReader reader(q->dev, block, layout, ringBytes);

  double hz = q->hz;
  std::uint32_t blockSize = static_cast<std::uint32_t>(block.size());
  if (std::uint32_t e = ADC_FullStartRing(q->dev, block.data(), &blockSize, nullptr, &hz, ringBytes, 0)) {
    // A start that failed half way has ended what it began; the end finds nothing then.
    ADC_BulkContinuousEnd(q->dev, nullptr);
    return Fail("ADC_FullStartRing", e);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(q->seconds));
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.10g", hz);
  std::cerr << "streaming channels " << layout.channels.front() << " to " << layout.channels.back() << " ("
            << layout.C() << " a scan, " << layout.perChannel << (layout.perChannel == 1 ? " conversion" : " conversions")
            << " a value) at " << rate << " scans/s into a ring of " << ringBytes << " bytes; Ctrl-C ends it\n";
  writer.Header();
  int result = reader.Run(writer, until);

  std::uint32_t ioStatus = 0;
  if (std::uint32_t e = ADC_BulkContinuousEnd(q->dev, &ioStatus)) result = Fail("ADC_BulkContinuousEnd", e);
  else if (ioStatus) result = Fail("the acquisition's transfer", ioStatus);
  bool written = writer.Flush();
  const bool keep = reader.Scans() > 0 || (result == 0 && !InterruptGuard::Interrupted());
  if (file && !file->Finish(written && keep) && keep) written = false;
  if (!written) {
    std::cerr << "kavrix: cannot write " << file->Name() << "\n";
    result = 1;
  }
  if (InterruptGuard::Interrupted())
    std::cerr << "kavrix: interrupted after " << reader.Scans() * layout.C() << " samples\n";
  if (Summarise(reader, hz)) result = 1;
  return result == 0 && InterruptGuard::Interrupted() ? kInterrupted : result;
}

}  // namespace

void AddStreamCommand(CLI::App& adc, Registry& r) {
  static StreamArgs a;
  // The command line is parsed afresh for every line of `kavrix run`: the values start from
  // their defaults each time the command is added.
  a = {};
  auto* sub = adc.add_subcommand("stream", "Stream scans through the ring at a counter-clocked rate");
  sub->add_option("DEV", a.device, "Device index, first or only")->required();
  sub->add_option("--rate,--hz", a.hz, "Scans per second")->required();
  sub->add_option("--seconds", a.seconds, "How long to stream")->required();
  sub->add_option("--out", a.out, "Write the scans to this file (- for standard output); else they are only counted");
  sub->add_option("--channels", a.channels, "Scan these channels, FIRST-LAST, instead of the configured ones");
  sub->add_flag("--volts", a.volts, "CSV in volts rather than counts");
  sub->add_flag("--raw", a.raw, "Raw 16-bit little-endian counts, one per channel per scan, instead of CSV");
  r.Add(sub, [] { return RunStream(a); });
}

}  // namespace kavrix::cli
