// How many analog inputs a product has and how its configuration block finds a channel's
// range byte: the multiplexed products have more inputs than the 16 of the base board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavrix::cli {

// The longest configuration block of any product, in bytes.
inline constexpr std::uint32_t kMaxBlock = 64;
// Room for one value of every input of the largest product (a scan read in volts).
inline constexpr std::uint32_t kMaxChannels = 256;

struct Multiplexer {
  std::uint32_t channels = 16;
  std::uint32_t rangeShift = 0;
};

inline Multiplexer MultiplexerOf(std::uint32_t pid) {
  const std::uint32_t base = pid & ~0x100u;
  if (base >= 0x8045 && base <= 0x8049) return {64, 2};
  if (base >= 0x804A && base <= 0x805E) return {32 * ((base - 0x804A) / 5 + 1), 3};
  return {};
}

// The channels of one scan in the order the device sends them, and how each value
// returns to its counts.
struct ScanLayout {
  std::vector<std::uint32_t> channels;
  std::vector<std::uint8_t> ranges;
  std::uint32_t perChannel = 1;  // conversions averaged into one value
  std::optional<std::size_t> zeroAt;  // where channel 0 lies in the scan, if it is scanned

  std::size_t C() const { return channels.size(); }
};

inline ScanLayout LayoutOf(const std::vector<std::uint8_t>& b, const Multiplexer& mux) {
  const bool high = b.size() > 20;
  const std::uint32_t start = (b[18] & 0x0F) | (high ? (b[20] & 0x0F) << 4 : 0);
  const std::uint32_t end = (b[18] >> 4) | (high ? b[20] & 0xF0 : 0);
  ScanLayout l;
  l.perChannel = b[19] + 1u;
  // A scan whose end lies below its start wraps through the last multiplexed channel.
  const std::uint32_t count = end >= start ? end - start + 1 : mux.channels - start + end + 1;
  for (std::uint32_t i = 0, c = start; i < count; ++i, c = c == end ? start : (c + 1) % mux.channels) {
    if (c == 0 && !l.zeroAt) l.zeroAt = i;
    l.channels.push_back(c);
    l.ranges.push_back(b[(c >> mux.rangeShift) & 15]);
  }
  return l;
}

// Volts of a count (the average of a value's conversions) on a channel's range code, by the
// library's rule: bit 0 bipolar, bits 1 and 2 narrow the span.
inline double VoltsOfCounts(double counts, std::uint8_t range) {
  double v = counts / 65536.0;
  if (range & 0x01) v = 2.0 * v - 1.0;
  return v * ((range & 0x02) ? 1.0 : 2.0) * ((range & 0x04) ? 1.0 : 5.0);
}

}  // namespace kavrix::cli
