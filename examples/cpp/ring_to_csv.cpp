// Ring acquisition to CSV: channels 0 to 3 of the first bulk A/D device, one scan
// started by the counter clock 1,000 times per second (1,000 scans per second of 4
// channels: 4,000 samples per second), 200 scans read back in volts and written as CSV
// (to the file named by the first argument, else to standard output).
//
// Build: c++ -std=c++17 ring_to_csv.cpp $(pkg-config --cflags --libs kavrix)
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kavrix/kavrix.h"

namespace {

constexpr std::uint32_t kScans = 200, kChannels = 4;

std::uint32_t FirstBulkAnalogDevice(std::vector<std::uint8_t>& block) {
  const std::uint32_t mask = GetDevices();
  for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
    block.assign(64, 0);
    std::uint32_t size = static_cast<std::uint32_t>(block.size());
    if ((mask & (1u << i)) && ADC_GetConfig(i, block.data(), &size) == 0 && size >= 20) {
      block.resize(size);
      return i;
    }
  }
  return MAX_DEVICES;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint8_t> block;
  const std::uint32_t dev = FirstBulkAnalogDevice(block);
  if (dev == MAX_DEVICES) {
    std::printf("no device with bulk analog input\n");
    return 3;
  }
  for (std::uint32_t ch = 0; ch < 16; ++ch) block[ch] = 1;  // -10 to +10 V
  block[17] = 0x05;                                         // counter-started whole scans
  block[18] = (kChannels - 1) << 4;                         // channels 0 to 3
  if (block.size() > 20) block[20] = 0;
  block[19] = 0;  // one conversion per channel

  double hz = 1000.0;
  std::uint32_t size = static_cast<std::uint32_t>(block.size());
  if (std::uint32_t e = ADC_FullStartRing(dev, block.data(), &size, nullptr, &hz, 1 << 16, 0)) {
    ADC_BulkContinuousEnd(dev, nullptr);  // a start that failed half way
    std::fprintf(stderr, "ADC_FullStartRing failed: error %u\n", e);
    return 1;
  }
  std::vector<double> volts(kScans * kChannels);
  std::uint32_t scans = kScans;
  // A negative time-out: all the scans within 10 s, or none.
  const std::uint32_t read = ADC_ReadData(dev, block.data(), &scans, volts.data(), -10.0);
  std::uint32_t status = 0;
  const std::uint32_t ended = ADC_BulkContinuousEnd(dev, &status);
  if (read || ended || status) {
    std::fprintf(stderr, "ring failed: ADC_ReadData %u, ADC_BulkContinuousEnd %u, transfer status %u\n", read, ended, status);
    return 1;
  }

  std::FILE* out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out, "scan,ch0,ch1,ch2,ch3\n");
  for (std::uint32_t s = 0; s < scans; ++s)
    std::fprintf(out, "%u,%.5f,%.5f,%.5f,%.5f\n", s, volts[s * kChannels], volts[s * kChannels + 1],
                 volts[s * kChannels + 2], volts[s * kChannels + 3]);
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (out != stdout) std::fclose(out);
  std::fprintf(stderr, "%u scans at %.1f scans/s written\n", scans, hz);
  return written ? 0 : 1;
}
