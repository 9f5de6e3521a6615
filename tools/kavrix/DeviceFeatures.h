// What a device in a slot offers, as the fields of `list` and `sim models`.
#pragma once

#include <cstdint>

#include "Format.h"

namespace kavrix::cli {

// digital_lines, counter_blocks, counters (3 a block), analog_inputs, analog_outputs (null
// when not known: only the simulator shows them, for `simId` >= 0).
Record DeviceFeatures(std::uint32_t index, std::uint32_t pid, std::uint32_t dioBytes, std::uint32_t blocks, int simId);

}  // namespace kavrix::cli
