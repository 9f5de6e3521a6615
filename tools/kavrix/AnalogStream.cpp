// kavrix adc stream DEV --rate SCANS/S --seconds S [--out FILE] [--volts | --raw] [--time]
// [--channels A-B]: ring acquisition paced by the counter clock, read back scan by scan
// into CSV or raw words: exactly rate x seconds scans, with the rate achieved, the scans a
// ring overrun lost (the stream goes on after it) and, when channel 0 counts its own
// conversions, the samples lost on the way.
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
#include "Recorder.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

constexpr int kUsage = 2;
constexpr std::uint32_t kScanBlockBytes = 20;  // blocks shorter than this have no scan settings
constexpr double kRingSeconds = 2.0;
constexpr std::uint64_t kMinRingBytes = 64 * 1024;
constexpr std::uint64_t kMaxRingBytes = 64 * 1024 * 1024;
constexpr std::uint64_t kPacket = 512;
constexpr std::uint64_t kMaxReadValues = 1u << 22;  // one read's doubles: 32 MiB at most
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr double kBlockSeconds = 0.25;  // a transfer block holds at most this much of the stream
constexpr double kMaxSeconds = 366.0 * 24 * 3600;  // a year: longer is a mistyped number
constexpr std::uint64_t kMaxScans = 1ull << 52;     // exact as a double, so the time column is too
constexpr int kOverrunsShown = 20;  // lines about overruns; later ones only count

struct StreamArgs {
  std::string device;
  std::string hz, seconds;
  std::string out;
  std::string channels;
  bool volts = false;
  bool raw = false;
  bool time = false;
  bool noClobber = false;
  std::string format;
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
          ++gaps_;
          lost_ += gap_;
          next_ = Step(*k);
          resumed_ = true;
        } else {
          // The gap just counted was no gap but where the counting stopped.
          state_ = State::Broken;
          if (resumed_) lost_ -= gap_, --gaps_;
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
  // The gaps found so far, and the last one: its samples, and the scan after it.
  std::uint64_t Gaps() const { return gaps_; }
  std::uint64_t LastGap() const { return gap_; }
  std::uint64_t LastGapAt() const { return gapAt_; }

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
  std::uint64_t gap_ = 0, gapAt_ = 0, gaps_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t brokenAt_ = 0;
};

// The scans' destination: CSV rows or raw words, whole scans only, so a file ended by a
// signal or a full disk never holds a partial row. The rows of one read go out together.
// A recording of the recording library (HDF5, sigrok) takes the counts instead, a block
// of consecutive scans at a time: a scan that does not follow the previous one starts a
// block of its own, and the scans between are recorded as lost.
class ScanWriter {
 public:
  enum class Format { Counts, Volts, Raw };
  ScanWriter(CaptureFile* f, Format format, bool time, const ScanLayout& l) : f_(f), format_(format), time_(time), l_(l) {
    buf_.reserve(kFlushAt + 4096);
  }
  // The scans go to `r` instead; `latency` is how long a scan may wait in the ring before
  // a read finds it.
  void Record(Recorder* r, double latency) { rec_ = r, latency_ = latency; }
  // The header names each column's unit: counts or volts, and seconds for --time. It goes
  // out with the first scan, so that a file with anything in it has data (a stream ended
  // before its first scan keeps no file), or at the end of a run that keeps its file.
  void Header() { headed_ = false; }
  void WriteHeader() {
    if (!f_ || format_ == Format::Raw || headed_) return;
    headed_ = true;
    const std::string h = ScanCsvHeader(l_.channels, format_ == Format::Volts, time_);
    buf_.insert(buf_.end(), h.begin(), h.end());
  }
  // Seconds since the first scan: scan numbers at `hz`, with the decimals the rate needs.
  void Clock(double hz) {
    hz_ = hz;
    decimals_ = std::clamp(static_cast<int>(std::ceil(std::log10(std::max(hz, 1.0)))) + 1, 3, 9);
  }
  // One scan, numbered from the stream's first (scans lost in an overrun keep their numbers):
  // its values in volts and their conversion sums.
  bool Scan(std::uint64_t index, const double* volts, const std::uint32_t* sums) {
    if (rec_) {
      if (!counts_.empty() && index != first_ + counts_.size() / l_.C() && !FlushRecord()) return false;
      if (counts_.empty()) first_ = index;
      for (std::size_t i = 0; i < l_.C(); ++i)
        counts_.push_back(static_cast<std::uint16_t>((sums[i] + l_.perChannel / 2) / l_.perChannel));
      return counts_.size() < kFlushAt / 2 || FlushRecord();
    }
    if (!f_) return true;
    WriteHeader();
    if (format_ == Format::Raw) {
      for (std::size_t i = 0; i < l_.C(); ++i) {
        const std::uint32_t w = (sums[i] + l_.perChannel / 2) / l_.perChannel;
        buf_.push_back(static_cast<char>(w & 0xFF));
        buf_.push_back(static_cast<char>(w >> 8));
      }
    } else {
      char text[48];
      Put(text, std::to_chars(text, text + sizeof text, index).ptr);
      if (time_) {
        buf_.push_back(',');
        Put(text, std::to_chars(text, text + sizeof text, static_cast<double>(index) / hz_, std::chars_format::fixed,
                                decimals_).ptr);
      }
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
  // Hands the rows so far to the file; false once any write has failed.
  bool Flush() {
    if (rec_) return FlushRecord();
    if (f_ && !buf_.empty() && !f_->Write(buf_.data(), buf_.size())) failed_ = true;
    buf_.clear();
    return !failed_;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  void Put(const char* b, const char* e) { buf_.insert(buf_.end(), b, e); }
  bool FlushRecord() {
    if (!failed_ && !counts_.empty() && !rec_->Append(first_, counts_.data(), counts_.size() / l_.C(), latency_))
      failed_ = true;
    counts_.clear();
    return !failed_;
  }
  CaptureFile* f_;
  Recorder* rec_ = nullptr;
  double latency_ = 0;
  std::vector<std::uint16_t> counts_;  // the block for the recording
  std::uint64_t first_ = 0;            // its first scan
  Format format_;
  bool time_;
  bool headed_ = true;
  const ScanLayout& l_;
  double hz_ = 1.0;
  int decimals_ = 6;
  std::vector<char> buf_;
  bool failed_ = false;
};

// Ring bytes for about two seconds of scans, within bounds, in whole packets.
std::uint32_t RingBytesFor(double hz, std::uint64_t scanSamples) {
  const double want = std::min<double>(kRingSeconds * hz * scanSamples * 2, kMaxRingBytes);
  const auto bytes = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(want), kMinRingBytes, kMaxRingBytes);
  return static_cast<std::uint32_t>((bytes + kPacket - 1) / kPacket * kPacket);
}

// Packets in one transfer block: the library's default (an eighth of the ring) at high
// rates, fewer at low ones, so that a block fills within a quarter of a second and the
// scans reach the file as they come, not seconds later.
std::uint32_t PacketsPerBlockFor(double hz, std::uint64_t scanSamples, std::uint32_t ringBytes) {
  const std::uint64_t byDefault = (ringBytes + 4095) / 4096;
  const double quarter = kBlockSeconds * hz * static_cast<double>(scanSamples) * 2 / kPacket;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(static_cast<std::uint64_t>(quarter), 1, byDefault));
}

// What the command line asks for, checked before the device is touched.
struct StreamRequest {
  std::uint32_t dev = 0;
  double hz = 0, seconds = 0;
  std::uint64_t scans = 0;  // rate x seconds
  std::optional<std::pair<std::uint32_t, std::uint32_t>> channels;
};

std::optional<StreamRequest> ParseRequest(const StreamArgs& a) {
  StreamRequest q;
  const auto hz = PositiveNumber(a.hz), seconds = PositiveNumber(a.seconds);
  if (!hz || !seconds) {
    std::cerr << "kavrix: " << (!hz ? "--rate (--hz): scans per second" : "--seconds")
              << " must be a number above 0: " << (!hz ? a.hz : a.seconds) << "\n";
    return std::nullopt;
  }
  q.hz = *hz, q.seconds = *seconds;
  if (q.seconds > kMaxSeconds) {
    std::cerr << "kavrix: --seconds " << a.seconds << " is more than a year (" << PlainNumber(kMaxSeconds)
              << " s): not a run the tool can make\n";
    return std::nullopt;
  }
  const double scans = std::nearbyint(q.hz * q.seconds);
  if (scans < 1) {
    std::cerr << "kavrix: --rate " << a.hz << " for --seconds " << a.seconds << " is " << PlainNumber(q.hz * q.seconds)
              << " scans: ask for at least one whole scan\n";
    return std::nullopt;
  }
  if (scans > static_cast<double>(kMaxScans)) {
    std::cerr << "kavrix: --rate " << a.hz << " for --seconds " << a.seconds << " is more scans than can be counted\n";
    return std::nullopt;
  }
  q.scans = static_cast<std::uint64_t>(scans);
  if (a.volts && a.raw) {
    std::cerr << "kavrix: --raw words are counts: --volts does not go with it\n";
    return std::nullopt;
  }
  if (a.time && a.raw) {
    std::cerr << "kavrix: --raw words have no columns: --time goes with CSV\n";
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

// One running stream: the ring read back until the scans asked for are in, a signal, or a
// failure. A ring overrun (the reader fell a whole ring behind) loses the scans the ring
// no longer holds; the library resumes at the next whole scan and so does the recording,
// the lost scans keeping their numbers.
class RingReader {
 public:
  RingReader(std::uint32_t dev, std::vector<std::uint8_t>& block, const ScanLayout& l, std::uint32_t ringBytes,
             std::uint32_t blockBytes)
      : dev_(dev), block_(block), l_(l), ringScans_(std::max<std::uint64_t>(1, ringBytes / 2 / (l.C() * l.perChannel))),
        blockScans_(blockBytes / 2 / (l.C() * l.perChannel)),
        capacity_(std::clamp<std::uint64_t>(ringScans_ / 4, 1, kMaxReadValues / l.C())),
        values_(capacity_ * l.C()), sums_(l.C()), sequence_(l.perChannel, l.C()) {}

  // Reads until `total` scans (received and lost) are there; 0, or 1 after a failure
  // (already reported).
  int Run(ScanWriter& writer, std::uint64_t total, double hz) {
    total_ = total, hz_ = hz;
    t0_ = std::chrono::steady_clock::now();
    auto shownAt = t0_, scanAt = t0_;
    std::uint64_t shownScans = 0, scansBefore = 0;
    // Longer than this without a scan, and the device has stopped: a few blocks' time,
    // and never less than two seconds or two scan periods.
    const double stallSeconds = 2.0 + (4.0 * static_cast<double>(blockScans_) + 2.0) / hz;
    int result = 0;
    while (!InterruptGuard::Interrupted() && position_ < total_) {
      std::uint64_t waiting = 0;
      const bool more = Drain(writer, waiting);
      if (!writer.Flush()) writeFailed_ = true;
      const auto now = std::chrono::steady_clock::now();
      if (readError_ == ERROR_BUFFER_OVERFLOW && !writeFailed_) {
        Overrun(now);
        readError_ = 0;
        continue;
      }
      if (readError_ || writeFailed_) {
        progress_.Finish();
        // The writer's failure is reported when the file is closed.
        result = readError_ ? Fail("ADC_ReadData", readError_) : 1;
        break;
      }
      if (scans_ != scansBefore) scanAt = now, scansBefore = scans_;
      if (std::chrono::duration<double>(now - scanAt).count() > stallSeconds) {
        progress_.Finish();
        std::cerr << "kavrix: no scan came for " << PlainNumber(std::round(stallSeconds * 10) / 10) << " s after scan "
                  << position_ << ": the acquisition stopped\n";
        result = 1;
        break;
      }
      if (progress_.Due()) {
        const double dt = std::chrono::duration<double>(now - shownAt).count();
        char text[160];
        std::snprintf(text, sizeof text, "%llu of %llu scans  %.1f scans/s  ring %.1f%% full",
                      static_cast<unsigned long long>(position_), static_cast<unsigned long long>(total_),
                      dt > 0 ? (scans_ - shownScans) / dt : 0.0,
                      100.0 * std::min(1.0, static_cast<double>(waiting) / static_cast<double>(ringScans_)));
        progress_.Draw(text);
        shownScans = scans_, shownAt = now;
      }
      if (!more) std::this_thread::sleep_for(kPollInterval);
    }
    if (pending_) Settle(std::nullopt);  // an overrun at the very end: its loss by the clock
    progress_.Finish();
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    return result;
  }
  std::uint64_t Scans() const { return scans_; }
  // The scan after the last one received or lost.
  std::uint64_t Position() const { return position_; }
  double Seconds() const { return seconds_; }
  const SequenceWatch& Sequence() const { return sequence_; }
  std::uint64_t Overruns() const { return overruns_; }
  std::uint64_t ScansLost() const { return lost_; }
  bool LostExactly() const { return exact_; }

 private:
  // Takes what waits in the ring, `capacity_` scans a read (never past the total), and adds
  // it to `waiting`: what the reads found is how full the ring was. True when the last
  // read was full, so more may be waiting.
  bool Drain(ScanWriter& writer, std::uint64_t& waiting) {
    std::uint32_t got = 0, asked = 0;
    do {
      asked = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity_, total_ - position_));
      if (asked == 0) return false;
      got = asked;
      const std::uint32_t e = ADC_ReadData(dev_, block_.data(), &got, values_.data(), 0.0);
      if (e == ERROR_TIMEOUT) return false;
      if ((readError_ = e)) return false;
      for (std::uint32_t k = 0; k < got && position_ < total_; ++k) {
        const double* v = values_.data() + k * l_.C();
        for (std::size_t i = 0; i < l_.C(); ++i) sums_[i] = SumOfVolts(v[i], l_.ranges[i], l_.perChannel);
        const std::uint64_t gaps = sequence_.Gaps();
        if (l_.zeroAt) sequence_.Feed(sums_[*l_.zeroAt], position_);
        if (pending_) {
          // The first scan after an overrun: channel 0's count, when it counts, says exactly
          // how many scans went.
          std::optional<std::uint64_t> exact;
          if (sequence_.Counting() && sequence_.Gaps() > gaps) exact = sequence_.LastGap() / (l_.C() * l_.perChannel);
          else if (sequence_.Counting()) exact = 0;
          Settle(exact);
          if (position_ >= total_) break;
        } else if (sequence_.Counting() && sequence_.Gaps() > gaps &&
                   sequence_.LastGap() % (l_.C() * l_.perChannel) == 0 &&
                   Plausible(sequence_.LastGap() / (l_.C() * l_.perChannel))) {
          // Whole scans the device's FIFO dropped: they keep their numbers, as those of an
          // overrun do, so that no later scan moves into their place.
          const std::uint64_t lost = std::min(sequence_.LastGap() / (l_.C() * l_.perChannel), total_ - position_);
          position_ += lost;
          if (position_ >= total_) break;
        }
        if ((writeFailed_ = !writer.Scan(position_, v, sums_.data()))) return false;
        ++scans_, ++position_;
      }
      waiting += got;
    } while (got == asked && !InterruptGuard::Interrupted());
    return got == asked;
  }

  // Whether `lost` scans can have gone before this one: the clock has converted that many
  // by now (with half a second to spare). A count that jumps further is no gap but a
  // channel 0 that stopped counting, which the next scan shows.
  bool Plausible(std::uint64_t lost) const {
    const double converted = hz_ * (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count() + 0.5);
    return static_cast<double>(position_ + lost) <= converted + static_cast<double>(blockScans_);
  }

  // The ring overran: the library has dropped what the writer overwrote and goes on at the
  // next whole scan it still holds. How many scans went is settled by the next scan.
  void Overrun(std::chrono::steady_clock::time_point now) {
    ++overruns_;
    if (pending_) Settle(std::nullopt);
    pending_ = true;
    pendingAt_ = now;
  }

  // Counts the scans an overrun lost: `exact` from channel 0's count, else by the clock:
  // the scans converted since the start, less those read and those the ring still held
  // (all of it but the block being written).
  void Settle(std::optional<std::uint64_t> exact) {
    pending_ = false;
    std::uint64_t lost = 0;
    if (exact) {
      lost = *exact;
    } else {
      exact_ = false;
      const double converted = hz_ * std::chrono::duration<double>(pendingAt_ - t0_).count();
      const double held = static_cast<double>(ringScans_ - std::min(ringScans_, blockScans_)) + blockScans_ / 2.0;
      lost = static_cast<std::uint64_t>(std::max(0.0, std::round(converted - static_cast<double>(position_) - held)));
    }
    lost = std::min(lost, total_ - position_);
    const std::uint64_t at = position_;
    position_ += lost;
    lost_ += lost;
    if (overruns_ > kOverrunsShown) return;
    progress_.Finish();
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", static_cast<double>(at) / hz_);
    std::cerr << "kavrix: the ring overran at scan " << at << " (" << when << " s): " << (exact ? "" : "about ") << lost
              << (lost == 1 ? " scan" : " scans") << " lost" << (exact ? "" : " (by the clock)") << "; recording goes on";
    if (lost) std::cerr << " from scan " << position_;
    std::cerr << "\n";
    if (overruns_ == kOverrunsShown) std::cerr << "kavrix: later overruns are only counted in the summary\n";
  }

  std::uint32_t dev_;
  std::vector<std::uint8_t>& block_;
  const ScanLayout& l_;
  std::uint64_t ringScans_;
  std::uint64_t blockScans_;
  std::uint64_t capacity_;
  std::vector<double> values_;
  std::vector<std::uint32_t> sums_;
  SequenceWatch sequence_;
  ProgressLine progress_;
  std::uint64_t total_ = 0;
  double hz_ = 1.0;
  std::chrono::steady_clock::time_point t0_, pendingAt_;
  std::uint64_t scans_ = 0;     // received and written
  std::uint64_t position_ = 0;  // the next scan's number: received and lost
  std::uint64_t overruns_ = 0, lost_ = 0;
  bool exact_ = true;
  bool pending_ = false;
  double seconds_ = 0;
  std::uint32_t readError_ = 0;
  bool writeFailed_ = false;
};

// The summary, last on standard error; the exit code it adds (1 when scans or samples were
// lost).
int Summarise(const RingReader& r, double hz) {
  char line[200];
  std::snprintf(line, sizeof line, "%llu scans received in %.3f s: %.1f scans/s (programmed: %s scans/s)\n",
                static_cast<unsigned long long>(r.Scans()), r.Seconds(),
                r.Seconds() > 0 ? r.Scans() / r.Seconds() : 0.0, PlainNumber(hz).c_str());
  std::cerr << line;
  int result = 0;
  if (r.Overruns()) {
    std::cerr << "ring overruns: " << r.Overruns() << ", " << (r.LostExactly() ? "" : "about ") << r.ScansLost()
              << " scans lost\n";
    result = 1;
  }
  const SequenceWatch& s = r.Sequence();
  if (s.Broken()) {
    // Samples lost within a scan put every later value in another channel's column:
    // how many went is no longer known.
    std::cerr << "lost: unknown: channel 0 stopped counting in step at scan " << s.BrokenAt();
    if (s.Lost()) std::cerr << ", after " << s.Lost() << " samples lost";
    std::cerr << "\n";
    return 1;
  }
  if (!s.Counting()) return result;
  std::cerr << "lost: " << s.Lost() << " samples\n";
  return s.Lost() ? 1 : result;
}

int RunStream(const StreamArgs& a) {
  const auto q = ParseRequest(a);
  if (!q) return kUsage;
  if (CaptureFile::RefusedExisting(a.out, a.noClobber)) return kUsage;
  const OutputFormat format = FormatOfOutput(a.out, a.format, false);
  const bool recording = RecordsThroughLibrary(format);
  if (recording && (a.raw || a.volts || a.time || a.out == "-" || a.out.empty())) {
    std::cerr << "kavrix: " << (a.out == "-" || a.out.empty() ? "an HDF5 or sigrok recording goes to a file, not standard output"
                                             : "--raw, --volts and --time shape CSV: an HDF5 or sigrok recording has "
                                               "counts, each channel's volts rule and the time of every scan")
              << "\n";
    return kUsage;
  }
  if (recording && !RecordingsBuilt()) {
    std::cerr << "kavrix: this kavrix was built without the recording library: write CSV or --raw\n";
    return kUsage;
  }
  std::vector<std::uint8_t> block;
  Multiplexer mux;
  if (int r = PrepareBlock(*q, block, mux)) return r;
  const ScanLayout layout = LayoutOf(block, mux);
  const std::uint64_t scanSamples = layout.C() * layout.perChannel;
  const std::uint32_t ringBytes = RingBytesFor(q->hz, scanSamples);
  const std::uint32_t packets = PacketsPerBlockFor(q->hz, scanSamples, ringBytes);

  // The scans go to a file beside the target as they come; it takes the target's name at
  // the end, also after a signal, so an earlier file is replaced only by a stream that ran.
  const InterruptGuard signals;
  std::unique_ptr<CaptureFile> file;
  if (!recording && !a.out.empty() && !(file = CaptureFile::Open(a.out, !a.raw, a.noClobber))) return 1;
  std::unique_ptr<Recorder> record;
  ScanWriter writer(file.get(), a.raw ? ScanWriter::Format::Raw : a.volts ? ScanWriter::Format::Volts : ScanWriter::Format::Counts,
                    a.time, layout);
  RingReader reader(q->dev, block, layout, ringBytes, packets * static_cast<std::uint32_t>(kPacket));

  double hz = q->hz;
  std::uint32_t blockSize = static_cast<std::uint32_t>(block.size());
  if (std::uint32_t e = ADC_FullStartRing(q->dev, block.data(), &blockSize, nullptr, &hz, ringBytes, packets)) {
    // A start that failed half way has ended what it began; the end finds nothing then.
    ADC_BulkContinuousEnd(q->dev, nullptr);
    return Fail("ADC_FullStartRing", e);
  }
  std::uint64_t total = q->scans;
  if (!(hz > 0)) {
    ADC_BulkContinuousEnd(q->dev, nullptr);
    std::cerr << "kavrix: the counter clock cannot run at " << a.hz << " scans/s\n";
    return 1;
  }
  if (std::abs(hz - q->hz) > 1e-6 * q->hz) {
    // The clock's divisors give this rate and not the one asked for: said, never silently
    // (below a millionth apart, less than any clock's own error, the rates are the same).
    total = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::nearbyint(hz * q->seconds)));
    std::cerr << "kavrix: the counter clock cannot give " << PlainNumber(q->hz) << " scans/s; it runs at "
              << PlainNumber(hz) << " scans/s, so " << PlainNumber(q->seconds) << " s are " << total << " scans\n";
  }
  writer.Clock(hz);
  if (recording) {
    RecordSetup setup;
    for (std::size_t i = 0; i < layout.C(); ++i) setup.channels.push_back(AnalogRecordChannel(layout.channels[i], layout.ranges[i]));
    setup.hz = hz;
    QueryDeviceInfo(q->dev, &setup.pid, nullptr, nullptr, nullptr, nullptr);
    GetDeviceSerialNumber(q->dev, &setup.serial);
    setup.calibration = "the device's tables as they were (the stream loaded none)";
    record = std::make_unique<Recorder>(a.out, format, std::move(setup));
    // A scan waits in the ring for its transfer block to fill, then for the next poll.
    writer.Record(record.get(), static_cast<double>(packets) * kPacket / 2.0 / static_cast<double>(scanSamples) / hz +
                                    std::chrono::duration<double>(kPollInterval).count());
  }
  std::cerr << "streaming channels " << layout.channels.front() << " to " << layout.channels.back() << " ("
            << layout.C() << " a scan, " << layout.perChannel << (layout.perChannel == 1 ? " conversion" : " conversions")
            << " a value) at " << PlainNumber(hz) << " scans/s (" << PlainNumber(hz * static_cast<double>(scanSamples))
            << " samples/s): " << total << " scans into a ring of " << ringBytes << " bytes; Ctrl-C ends it\n";
  writer.Header();
  int result = reader.Run(writer, total, hz);

  std::uint32_t ioStatus = 0;
  if (std::uint32_t e = ADC_BulkContinuousEnd(q->dev, &ioStatus)) result = Fail("ADC_BulkContinuousEnd", e);
  else if (ioStatus) result = Fail("the acquisition's transfer", ioStatus);
  const bool keep = reader.Scans() > 0 || (result == 0 && !InterruptGuard::Interrupted());
  if (keep) writer.WriteHeader();
  writer.Flush();
  if (record) {
    // Scans lost at the very end (an overrun the stream's last scans did not follow) are
    // a gap up to the last scan asked for.
    if (record->Started() && reader.Position() > record->End()) record->NoteLost(record->End(), reader.Position() - record->End());
    if (!record->Close()) result = 1;
  }
  // A failed write has been said by Finish, with what was kept.
  if (file && !file->Finish(keep) && (keep || !file->Why().empty())) result = 1;
  if (InterruptGuard::Interrupted()) {
    std::cerr << "kavrix: interrupted after " << reader.Scans() * layout.C() << " samples (" << reader.Scans()
              << " scans, " << InterruptGuard::SignalName() << ")";
    if (file && reader.Scans() > 0) std::cerr << "; they are in " << file->Name();
    if (record && record->Started()) std::cerr << "; they are in " << record->Path();
    std::cerr << "\n";
  }
  if (Summarise(reader, hz)) result = 1;
  return result == 0 && InterruptGuard::Interrupted() ? InterruptGuard::ExitCode() : result;
}

}  // namespace

void AddStreamCommand(CLI::App& adc, Registry& r) {
  static StreamArgs a;
  // The command line is parsed afresh for every line of `kavrix run`: the values start from
  // their defaults each time the command is added.
  a = {};
  auto* sub = adc.add_subcommand(
      "stream", "Stream scans through the ring at a counter-clocked rate: exactly RATE x SECONDS scans");
  sub->add_option("DEV", a.device, "Device index, first or only")->required();
  sub->add_option("--rate,--hz", a.hz,
                  "Scans per second (each scan converts every channel of it: samples per second are this times "
                  "the channels)")
      ->required();
  sub->add_option("--seconds", a.seconds, "How long to stream (at most a year)")->required();
  sub->add_option("--out", a.out,
                  "Write the scans to this file (- for standard output, each block as it arrives); else they are only "
                  "counted");
  sub->add_option("--channels", a.channels, "Scan these channels, FIRST-LAST, instead of the configured ones");
  sub->add_flag("--volts", a.volts, "CSV in volts rather than counts (the header says which: ch0_volts, ch0_counts)");
  sub->add_flag("--raw", a.raw, "Raw 16-bit little-endian counts, one per channel per scan, instead of CSV");
  sub->add_flag("--time", a.time, "CSV: a seconds column after the scan number, the time since the first scan");
  sub->add_flag("--no-clobber", a.noClobber, "Refuse to replace an existing --out file");
  sub->add_option("--format", a.format,
                  "csv (this command's own, the default), hdf5 or sigrok; else from --out's extension (.h5, .hdf5, .sr)")
      ->check(OneOf({"csv", "hdf5", "sigrok"}));
  r.Add(sub, [] { return RunStream(a); });
}

}  // namespace kavrix::cli
