// Runs of 16-bit words written least significant byte first (as the devices send them)
// at any byte address, four words to a 64-bit store: the instant-mode devices'
// conversions and stream points, which a throughput measurement must not wait for.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kavrix::sim {

static_assert(std::endian::native == std::endian::little, "a word is stored as it goes over the bus");

// `n` words counting up from `next` (wrapping at 16 bits); `next` becomes the one after.
// Returns the byte after the last.
inline std::uint8_t* PutCountingWords(std::uint8_t* out, std::uint64_t n, std::uint16_t& next) {
  std::uint64_t k = 0;
  if (n >= 4) {
    std::uint64_t lanes = 0;
    for (unsigned i = 0; i < 4; ++i) lanes |= std::uint64_t{static_cast<std::uint16_t>(next + i)} << (16 * i);
    // Each lane adds 4 on its own: the top bits are added apart, so no carry crosses.
    constexpr std::uint64_t kTop = 0x8000800080008000ull, kFour = 0x0004000400040004ull;
    for (; k + 4 <= n; k += 4) {
      std::memcpy(out + 2 * k, &lanes, sizeof lanes);
      lanes = ((lanes & ~kTop) + kFour) ^ (lanes & kTop);
    }
  }
  auto v = static_cast<std::uint16_t>(next + k);
  for (; k < n; ++k, ++v) std::memcpy(out + 2 * k, &v, sizeof v);
  next = v;
  return out + 2 * n;
}

// `n` copies of `word`. Returns the byte after the last.
inline std::uint8_t* PutSameWords(std::uint8_t* out, std::uint64_t n, std::uint16_t word) {
  const std::uint64_t lanes = word * 0x0001000100010001ull;
  std::uint64_t k = 0;
  for (; k + 4 <= n; k += 4) std::memcpy(out + 2 * k, &lanes, sizeof lanes);
  for (; k < n; ++k) std::memcpy(out + 2 * k, &word, sizeof word);
  return out + 2 * n;
}

}  // namespace kavrix::sim
