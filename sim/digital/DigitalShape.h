// What the digital firmware of a product has: port size, mask widths, counter blocks
// and their clock, the optional features, by product ID.
#pragma once

#include <cstdint>

#include "sim/Types.h"

namespace kavrix::sim {

struct DigitalShape {
  std::uint32_t dioBytes = 0;
  std::uint32_t configBits = 0;  // bits of the output mask
  std::uint32_t tristates = 0;   // bits of the tristate mask
  std::uint32_t counterBlocks = 0;
  double rootClock = 0;
  bool gateSelectable = false;
  bool spi = false;
  bool syncOutput = false;
  bool debounce = false;
  std::uint32_t dacs = 0;
  bool dacOnStream = false;
  bool firmware20 = false;
  bool singleBitWrites = false;  // the plug-and-play record offers single-bit writes
};

DigitalShape ShapeOf(const DeviceSpec& desc);

}  // namespace kavrix::sim
