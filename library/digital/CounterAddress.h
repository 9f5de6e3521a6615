// How an operation names one 8254 counter: a block index and a counter index, where
// block index 0 makes the counter index a flat number over all blocks.
#pragma once

#include <cstdint>

#include "core/DeviceTable.h"

namespace kavrix {

struct CounterAddress {
  std::uint32_t block = 0;
  std::uint32_t counter = 0;
  // Position of the counter in the read-all and latched replies.
  std::uint32_t Flat() const { return 3 * block + counter; }
};

// The validation shared by every counter export: 0 for a device with counters, else the
// device index's error or ERROR_BAD_TOKEN_TYPE.
std::uint32_t CheckCounters(std::uint32_t& DeviceIndex);

// 0, or ERROR_INVALID_ADDRESS when the pair names no counter of the device.
std::uint32_t ResolveCounter(const TDeviceData& d, std::uint32_t BlockIndex, std::uint32_t CounterIndex,
                             CounterAddress& out);

// The 8254 control word for a counter and mode: read/write both bytes, binary counting.
inline std::uint8_t ControlWord(std::uint32_t counter, std::uint32_t mode) {
  return static_cast<std::uint8_t>(counter * 64 + mode * 2 + 0x30);
}

}  // namespace kavrix
