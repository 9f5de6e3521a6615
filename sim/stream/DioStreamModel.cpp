#include "sim/stream/DioStreamModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kavrix/kavrix_errors.h"
#include "sim/Device.h"
#include "sim/WordRuns.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kOpenWrite = 0xBB, kOpenRead = 0xBC, kClocks = 0xBD, kStreamStatus = 0xB4;
constexpr std::uint8_t kReadPipe = 0x86, kWritePipe = 0x02;

bool IsFifoClear(std::uint8_t request) {
  return request == 0x34 || request == 0x35 || request == 0x36 || request == 0x38;
}
}  // namespace

DioStreamModel::DioStreamModel(const Json& config) {
  if (config.is_null()) return;
  if (!config.is_object()) throw std::invalid_argument("dio_stream: expected an object");
  for (auto& [k, v] : config.items()) {
    if (k == "pattern") {
      if (!v.is_array() || v.empty()) throw std::invalid_argument("dio_stream pattern: expected a list of points");
      for (auto& p : v) {
        const auto n = ParseNumber(p, "dio_stream pattern");
        if (n > 0xFFFF) throw std::invalid_argument("dio_stream pattern: points are 16-bit");
        pattern_.push_back(static_cast<std::uint16_t>(n));
      }
    } else if (k == "window_ms") {
      window_ = std::chrono::milliseconds(ParseNumber(v, "dio_stream window_ms"));
    } else {
      throw std::invalid_argument("dio_stream: unknown key \"" + k + "\" (pattern, window_ms)");
    }
  }
}

double DioStreamModel::OscillatorHz(std::uint8_t high, std::uint8_t low) {
  const unsigned code = high << 8 | low;
  const unsigned oct = code >> 12, dac = (code >> 2) & 0x3FF;
  return std::ldexp(2078.0, static_cast<int>(oct)) / (2.0 - dac / 1024.0);
}

Handled DioStreamModel::Control(Device&, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) {
  if (s.In()) {
    if (s.request != kStreamStatus) return Handled::No;
    // Bytes 0-1: FIFO fill in points; byte 2: bit 0 read stream, bit 1 write stream,
    // bit 2 the FIFO overflowed since the last clear.
    const auto fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(Pending(Clock::now()), kFifoPoints - 1));
    const std::uint8_t flags = (mode_ == Mode::Read ? 1 : 0) | (mode_ == Mode::Write ? 2 : 0) | (overflow_ ? 4 : 0);
    reply = {static_cast<std::uint8_t>(fill), static_cast<std::uint8_t>(fill >> 8), flags, 0};
    return Handled::Yes;
  }
  if (s.request == kOpenRead || s.request == kOpenWrite) {
    mode_ = s.request == kOpenRead ? Mode::Read : Mode::Write;
    start_ = Clock::now();
    delivered_ = 0;
    overflow_ = false;
    if (mode_ == Mode::Write) {
      written_ = 0;
      checksum_ = 2166136261u;
      first_.clear();
    }
    return Handled::Yes;
  }
  if (s.request == kClocks) {
    if (data.size() < 5) return Handled::Stall;
    clockFlags_ = data[0];
    writeHz_ = (data[0] & 1) ? 0.0 : OscillatorHz(data[1], data[2]);
    readHz_ = (data[0] & 2) ? 0.0 : OscillatorHz(data[3], data[4]);
    // The read clock restarts its count with the new rate.
    start_ = Clock::now();
    delivered_ = 0;
    return Handled::Yes;
  }
  if (IsFifoClear(s.request)) {
    clears_.push_back(s.request);
    start_ = Clock::now();
    delivered_ = 0;
    overflow_ = false;
    return Handled::Yes;
  }
  return Handled::No;
}

std::uint64_t DioStreamModel::Pending(Clock::time_point now) const {
  if (mode_ != Mode::Read || readHz_ <= 0.0) return 0;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const auto due = static_cast<std::uint64_t>(readHz_ * seconds);
  return due > delivered_ ? due - delivered_ : 0;
}

bool DioStreamModel::Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out,
                          Outcome& outcome) {
  std::unique_lock lock(dev.Lock());
  if (!out && pipe == kReadPipe && mode_ == Mode::Read) {
    lock.unlock();
    outcome = Read(dev, buffer);
    return true;
  }
  if (out && pipe == kWritePipe && mode_ == Mode::Write) {
    Write(buffer);
    outcome = Outcome::Done(static_cast<std::uint32_t>(buffer.size()));
    return true;
  }
  return false;
}

Outcome DioStreamModel::Read(Device& dev, std::span<std::uint8_t> buffer) {
  const std::uint64_t wanted = buffer.size() / 2;
  std::unique_lock lock(dev.Lock());
  std::uint64_t n = wanted;
  // Unclocked (read clock 0), the stream runs free: an external clock as fast as asked.
  if (readHz_ > 0.0) {
    // Wait for the clock to produce the points, at most one packet window; then the
    // device sends what it has, a short packet.
    const auto deadline = Clock::now() + window_;
    while (dev.Plugged() && mode_ == Mode::Read && Pending(Clock::now()) < wanted && Clock::now() < deadline) {
      const auto ready = start_ + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>((delivered_ + wanted) / readHz_));
      dev.Changed().wait_until(lock, std::min(deadline, ready));
    }
    if (!dev.Plugged()) return Outcome::Fail(ERROR_DEVICE_NOT_CONNECTED);
    const std::uint64_t pending = Pending(Clock::now());
    if (pending > kFifoPoints) overflow_ = true;
    n = std::min(wanted, pending);
  }
  // Points in little-endian order, a pattern walked without a division per point (in
  // locals: a byte store may alias any member, which would be reloaded every time).
  std::uint8_t* out = buffer.data();
  if (pattern_.empty()) {
    auto k = static_cast<std::uint16_t>(delivered_);
    PutCountingWords(out, n, k);
  } else {
    const std::uint16_t* points = pattern_.data();
    const std::size_t size = pattern_.size();
    std::size_t at = static_cast<std::size_t>(delivered_ % size);
    for (std::uint64_t i = 0; i < n; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(points[at]);
      out[2 * i + 1] = static_cast<std::uint8_t>(points[at] >> 8);
      if (++at == size) at = 0;
    }
  }
  delivered_ += n;
  return Outcome::Done(static_cast<std::uint32_t>(2 * n));
}

void DioStreamModel::Write(std::span<const std::uint8_t> buffer) {
  // Only the stream's first points are kept: the loop ends once they are there.
  for (std::size_t i = 0; i + 1 < buffer.size() && first_.size() < kFirstPoints; i += 2)
    first_.push_back(static_cast<std::uint16_t>(buffer[i] | buffer[i + 1] << 8));
  // FNV-1a over the bytes as they arrived: order and content both count. Each byte
  // waits for the one before, so the loop takes eight at a time to spend no more than
  // the two operations a byte needs (in a local: the stores would otherwise reload it).
  constexpr std::uint32_t kPrime = 16777619u;
  std::uint32_t h = checksum_;
  const std::uint8_t* p = buffer.data();
  const std::size_t size = buffer.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    h = (h ^ p[i]) * kPrime;
    h = (h ^ p[i + 1]) * kPrime;
    h = (h ^ p[i + 2]) * kPrime;
    h = (h ^ p[i + 3]) * kPrime;
    h = (h ^ p[i + 4]) * kPrime;
    h = (h ^ p[i + 5]) * kPrime;
    h = (h ^ p[i + 6]) * kPrime;
    h = (h ^ p[i + 7]) * kPrime;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * kPrime;
  checksum_ = h;
  written_ += buffer.size() / 2;
}

void DioStreamModel::State(const Device&, Json& state) const {
  Json s;
  s["mode"] = mode_ == Mode::Read ? "read" : mode_ == Mode::Write ? "write" : "closed";
  s["clock_flags"] = clockFlags_;
  s["read_clock_hz"] = readHz_;
  s["write_clock_hz"] = writeHz_;
  s["read_points"] = delivered_;
  s["written_points"] = written_;
  s["written_checksum"] = HexWord(checksum_, 8);
  s["written_first"] = first_;
  s["overflow"] = overflow_;
  Json clears = Json::array();
  for (auto r : clears_) clears.push_back(HexWord(r, 2));
  s["fifo_clears"] = clears;
  state["dio_stream"] = s;
}

}  // namespace kavrix::sim
