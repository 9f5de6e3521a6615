// Counts to volts, in items (samples) per second: the rule itself over scans of channels
// with their own ranges and one sample each, as the ring read-back applies it. Timed
// in CPU time: a computation of one thread, which a busy machine's other work should
// not be charged to.
#include <array>
#include <vector>

#include "BenchSupport.h"
#include "analog_in/Volts.h"

namespace {

// 16 channels, each with its own range code (every combination of the three range bits
// in turn), 64 Ki samples of a scan that runs over them.
void BM_CountsToVolts(benchmark::State& state) {
  std::array<std::uint8_t, 20> block{};
  for (std::uint32_t c = 0; c < 16; ++c) block[c] = static_cast<std::uint8_t>(c & 0x07);
  const std::size_t samples = 1 << 16;
  std::vector<std::uint16_t> counts(samples);
  for (std::size_t i = 0; i < samples; ++i) counts[i] = static_cast<std::uint16_t>(i * 7919);
  std::vector<double> volts(samples);
  for (auto _ : state) {
    std::uint8_t ranges[16];
    for (std::uint32_t c = 0; c < 16; ++c) ranges[c] = kavrix::ChannelRangeCode(block.data(), c, 0);
    const kavrix::ChannelVolts rule(ranges, 16);
    rule.Convert(counts.data(), samples, volts.data());
    benchmark::DoNotOptimize(volts.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}
BENCHMARK(BM_CountsToVolts);

}  // namespace
