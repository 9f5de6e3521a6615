// The digital port of a device as the digital functions see it: its sizes, and the
// whole-port write and read that every bit and byte operation is built on.
#pragma once

#include <cstdint>
#include <vector>

#include "core/DeviceTable.h"

namespace kavrix {

struct PortSizes {
  std::uint32_t D;  // bytes of the port
  std::uint32_t M;  // bytes of an output mask
  std::uint32_t T;  // bytes of a tristate mask
};

inline PortSizes SizesOf(const TDeviceData& d) {
  return {d.DIOBytes, (d.DIOConfigBits + 7) / 8, (d.Tristates + 7) / 8};
}

// Request 0x10 with the whole output copy of the slot.
std::uint32_t SendOutputCopy(std::uint32_t slot);
// Request 0x11 into `port` (resized to the port, zero-filled first so that a short
// answer leaves zeros rather than stale bytes).
std::uint32_t ReadPort(std::uint32_t slot, std::vector<std::uint8_t>& port);

// An 8-bit boolean argument travels sign-extended in a 16-bit request value.
inline std::uint16_t SignExtended(std::uint8_t b) {
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(b)));
}

}  // namespace kavrix
