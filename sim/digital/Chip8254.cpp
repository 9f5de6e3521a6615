#include "sim/digital/Chip8254.h"

#include <cmath>

namespace kavrix::sim {

namespace {
// Modes 6 and 7 are 2 and 3 under other codes.
int ModeOf(std::uint8_t word) {
  const int m = (word >> 1) & 7;
  return m >= 6 ? m - 4 : m;
}
bool Triggered(int mode) { return mode != 1 && mode != 5; }
}  // namespace

double Chip8254::InputHz(int c) const { return c == 2 ? OutputHz(1) : clockHz_; }

double Chip8254::Clocks(int c, double now) const {
  const Counter& k = counters_[c];
  const double clocks = k.clocksBefore + std::max(0.0, now - k.since) * InputHz(c);
  return k.gateLowAfter >= 0 ? std::min(clocks, k.gateLowAfter) : clocks;
}

void Chip8254::Rebase(int c, double now) {
  if (c != 1) return;
  Counter& k = counters_[2];
  k.clocksBefore = Clocks(2, now);
  k.since = now;
}

double Chip8254::OutputHz(int c) const {
  const Counter& k = counters_[c];
  if (!k.armed || (k.mode != 2 && k.mode != 3)) return 0;
  return InputHz(c) / k.count;
}

void Chip8254::WriteControl(int c, std::uint8_t word, double now) {
  Counter& k = counters_[c];
  const int rw = (word >> 4) & 3;
  if (rw == 0) {  // counter latch command: the first latch holds until it is read
    if (!k.latched) {
      k.latch = Value(c, now);
      k.latched = true;
    }
    return;
  }
  Rebase(c, now);
  k.held = Value(c, now);
  k.rw = rw;
  k.mode = ModeOf(word);
  k.bcd = word & 1;
  k.armed = false;
  k.latched = false;
}

void Chip8254::LoadCount(int c, std::uint16_t count, double now) {
  Counter& k = counters_[c];
  Rebase(c, now);
  k.held = Value(c, now);
  std::uint32_t n = k.rw == 1 ? (count & 0xFFu) : k.rw == 2 ? (count & 0xFF00u) : count;
  k.count = n == 0 ? 65536u : n;
  k.armed = true;
  k.clocksBefore = 0;
  k.since = now;
}

std::uint16_t Chip8254::Value(int c, double now) const {
  const Counter& k = counters_[c];
  if (!k.armed || !Triggered(k.mode)) return k.held;
  const auto edges = static_cast<std::uint64_t>(std::floor(Clocks(c, now)));
  if (edges == 0) return k.held;  // the count reaches the counter at the first edge
  const std::uint64_t after = edges - 1;
  const std::uint64_t n = k.count;
  switch (k.mode) {
    case 2: return static_cast<std::uint16_t>(n - after % n);
    case 3: {
      // Counts down by two; an odd count spends one edge more in the high half.
      const std::uint64_t high = (n + 1) / 2;
      const std::uint64_t p = after % n;
      const std::uint64_t even = n & ~1ull;
      return static_cast<std::uint16_t>(p < high ? even - 2 * p : even - 2 * (p - high));
    }
    default:  // 0 and 4: down once from the count, wrapping on past zero
      return static_cast<std::uint16_t>((n - after) & 0xFFFF);
  }
}

bool Chip8254::Out(int c, double now) const {
  const Counter& k = counters_[c];
  if (k.mode == 0) {
    if (!k.armed) return false;
    const double edges = std::floor(Clocks(c, now));
    return edges >= 1 && edges - 1 >= k.count;  // high from terminal count on
  }
  if (!k.armed || !Triggered(k.mode)) return true;
  const auto edges = static_cast<std::uint64_t>(std::floor(Clocks(c, now)));
  if (edges == 0) return true;
  const std::uint64_t after = edges - 1;
  switch (k.mode) {
    case 2: return k.count == 1 || after % k.count != k.count - 1;  // low for the last edge of each period
    case 3: return after % k.count < (k.count + 1) / 2;
    default: return after != k.count;  // mode 4: one low edge at terminal count
  }
}

std::uint8_t Chip8254::Status(int c, double now) const {
  const Counter& k = counters_[c];
  const bool nullCount = !k.armed || !Triggered(k.mode) || Clocks(c, now) < 1;
  return static_cast<std::uint8_t>((Out(c, now) ? 0x80 : 0) | (nullCount ? 0x40 : 0) | k.rw << 4 | k.mode << 1 | k.bcd);
}

std::uint16_t Chip8254::Read(int c, double now) {
  Counter& k = counters_[c];
  std::uint16_t v = Value(c, now);
  if (k.latched) {
    v = k.latch;
    k.latched = false;
  }
  if (k.rw == 1) return v & 0xFF;
  if (k.rw == 2) return v >> 8;
  return v;
}

}  // namespace kavrix::sim
