#include "analog_in/Volts.h"

#include <algorithm>

namespace kavrix {

std::uint8_t ChannelRangeCode(const std::uint8_t* block, std::uint32_t channel, std::uint8_t rangeShift) {
  return block[(channel >> rangeShift) & 0x0F];
}

ChannelVolts::ChannelVolts(const std::uint8_t* ranges, std::uint32_t channels) {
  channels = std::clamp<std::uint32_t>(channels, 1, kMaxChannels);
  period_ = channels >= kMinPeriod ? channels : (kMinPeriod + channels - 1) / channels * channels;
  for (std::uint32_t i = 0; i < period_; ++i) {
    // volts = count * scale + offset: CountsToVolts' line through 0 and 1 count.
    const std::uint8_t r = ranges[i % channels];
    offset_[i] = CountsToVolts(0.0, r);
    scale_[i] = CountsToVolts(1.0, r) - offset_[i];
  }
}

namespace {

// Eight counts: a loop of fixed length over memory it does not write twice, which the
// compiler turns into vector instructions as it is.
constexpr std::size_t kGroup = 8;
void ConvertGroup(const std::uint16_t* __restrict counts, const double* __restrict scale,
                  const double* __restrict offset, double* __restrict out) {
  for (std::size_t j = 0; j < kGroup; ++j) out[j] = static_cast<double>(counts[j]) * scale[j] + offset[j];
}

}  // namespace

void ChannelVolts::Convert(const std::uint16_t* counts, std::size_t count, double* out) const {
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, period_);
    std::size_t i = 0;
    for (; i + kGroup <= n; i += kGroup) ConvertGroup(counts + i, scale_ + i, offset_ + i, out + i);
    for (; i < n; ++i) out[i] = static_cast<double>(counts[i]) * scale_[i] + offset_[i];
    counts += n, out += n, count -= n;
  }
}

}  // namespace kavrix
