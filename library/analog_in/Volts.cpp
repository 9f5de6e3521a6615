#include "analog_in/Volts.h"

namespace kavrix {

double CountsToVolts(double average, std::uint8_t rangeCode) {
  double v = average / 65536.0;
  if (rangeCode & 0x01) v = 2.0 * v - 1.0;
  if (!(rangeCode & 0x02)) v = 2.0 * v;
  if (!(rangeCode & 0x04)) v = 5.0 * v;
  return v;
}

std::uint8_t ChannelRangeCode(const std::uint8_t* block, std::uint32_t channel, std::uint8_t rangeShift) {
  return block[(channel >> rangeShift) & 0x0F];
}

}  // namespace kavrix
