// The programmable-oscillator code: octave and DAC value, the single-precision product,
// ties to even, and the carry of a DAC that rounds to 1024.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Clocks.h"

namespace kavrix {
namespace {

struct Case {
  double wanted;
  int oct, dac;      // before the byte swap: oct << 12 | dac << 2
  double obtained;   // Hz
};

std::uint16_t Unswapped(std::uint16_t code) { return static_cast<std::uint16_t>(code << 8 | code >> 8); }

TEST(OscillatorCodeTest, Table) {
  const Case cases[] = {
      {1000000.0, 9, 959, 1000432.0},     // 0x9EFC, returned as 0xFC9E
      {500.0, 0, 0, 1039.0},              // below the slowest setting
      {50000000.0, 15, 305, 40003505.3},  // limited to 40 MHz first
      {2077.9, 1, 0, 2078.0},             // DAC rounds to 1024: the next octave
      {1039.0, 0, 0, 1039.0},
      {2078.0, 1, 0, 2078.0},
      {10000.0, 3, 346, 10001.75},
  };
  for (const auto& c : cases) {
    double f = c.wanted;
    const std::uint16_t code = Unswapped(ComputeOscillatorCode(f));
    EXPECT_EQ(code >> 12, c.oct) << c.wanted;
    EXPECT_EQ((code >> 2) & 0x3FF, c.dac) << c.wanted;
    EXPECT_EQ(code & 3, 0) << c.wanted;
    EXPECT_NEAR(f, c.obtained, 0.5) << c.wanted;
    // The frequency reported is what the code gives.
    EXPECT_NEAR(f, std::ldexp(2078.0, code >> 12) / (2.0 - ((code >> 2) & 0x3FF) / 1024.0), 0.01) << c.wanted;
  }
  double f = 1000000.0;
  EXPECT_EQ(ComputeOscillatorCode(f), 0xFC9E);
}

TEST(OscillatorCodeTest, ZeroAndNonsense) {
  double f = 0.0;
  EXPECT_EQ(ComputeOscillatorCode(f), 0);
  EXPECT_EQ(f, 0.0);
  // No frequency at all gets the slowest setting rather than an undefined octave.
  for (double bad : {-1000.0, std::nan("")}) {
    f = bad;
    EXPECT_EQ(ComputeOscillatorCode(f), 0) << bad;
    EXPECT_EQ(f, 1039.0) << bad;
  }
}

TEST(OscillatorCodeTest, EveryOctaveBoundaryGivesAValidCode) {
  // Just below each power-of-two multiple of 1039 Hz the rough log factor may pick the
  // higher octave; the DAC then rounds to 0, never below.
  for (int k = 1; k <= 15; ++k) {
    for (double eps : {1e-6, 1e-5, 1e-4}) {
      double f = std::ldexp(1039.0, k) * (1.0 - eps);
      const std::uint16_t code = Unswapped(ComputeOscillatorCode(f));
      EXPECT_LE(code >> 12, k) << k;
      EXPECT_NEAR(f, std::ldexp(1039.0, k), std::ldexp(1039.0, k) * 2e-3) << k;
    }
  }
}

}  // namespace
}  // namespace kavrix
