#include "analog_in/Volts.h"

namespace kavrix {

std::uint8_t ChannelRangeCode(const std::uint8_t* block, std::uint32_t channel, std::uint8_t rangeShift) {
  return block[(channel >> rangeShift) & 0x0F];
}

}  // namespace kavrix
