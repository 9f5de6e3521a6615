// How many analog inputs a product has and how its configuration block finds a channel's
// range byte: the multiplexed products have more inputs than the 16 of the base board.
#pragma once

#include <cstdint>

namespace kavrix::cli {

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

}  // namespace kavrix::cli
