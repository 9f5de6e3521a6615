// Counter frequency output: a square wave on counter 2 of block 0 of the first device,
// then the output stopped again.
//
// Build: c++ -std=c++17 counter_frequency.cpp $(pkg-config --cflags --libs kavrix)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kavrix/kavrix.h"

int main(int argc, char** argv) {
  const double wanted = argc > 1 ? std::atof(argv[1]) : 1000.0;
  double hz = wanted;
  if (std::uint32_t e = CTR_StartOutputFreq(DeviceIndexFirst, 0, &hz)) {
    std::fprintf(stderr, "CTR_StartOutputFreq failed: error %u\n", e);
    return 1;
  }
  std::printf("asked %.3f Hz, counter output %.3f Hz\n", wanted, hz);
  double off = 0.0;  // a rate of 0 stops the output
  if (std::uint32_t e = CTR_StartOutputFreq(DeviceIndexFirst, 0, &off)) {
    std::fprintf(stderr, "CTR_StartOutputFreq failed: error %u\n", e);
    return 1;
  }
  std::printf("output stopped\n");
  return 0;
}
