// A long run of both kinds of stream at once: a continuous A/D acquisition whose
// channel 0 counts its own conversions, and a D/A waveform fed frame by frame, for
// KAVRIX_SOAK_SECONDS (5 s in the ordinary run; scripts/soak.sh MINUTES runs it longer).
// Every sample is checked: the A/D values count up without a gap and match what the
// device converted, none overflowed; the D/A played every point queued, in order (the
// device's checksum), without running dry.
#include <cstdlib>
#include <string>

#include "faults/FaultTable.h"

namespace kavrix::test {
namespace {

constexpr std::uint32_t kAdc = 0, kDac = 1;

std::chrono::seconds Duration() {
  const char* s = std::getenv("KAVRIX_SOAK_SECONDS");
  return std::chrono::seconds(s ? std::max(1, std::atoi(s)) : 5);
}

class SoakTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    kavrix_sim_log_enable(0);  // minutes of transfers
  }
  void TearDown() override {
    DACOutputClose(kDac, 0);
    ADC_BulkContinuousEnd(kAdc, nullptr);
    kavrix_sim_log_enable(1);
    FaultTest::TearDown();
  }
};

TEST_F(SoakTest, ContinuousInputAndWaveformOutputLoseNothing) {
  LoadBench({SequenceAdc(), DeviceJson(0x4002, "winusb")});
  StartContinuous(20000);
  if (HasFatalFailure()) return;
  // 100 kHz: the worker's pre-fill lasts 0.8 s.
  constexpr double kDacHz = 100000;
  double clock = kDacHz;
  ASSERT_EQ(DACOutputOpen(kDac, &clock), 0u);
  ASSERT_EQ(DACOutputSetCount(kDac, 1), 0u);

  const auto begin = std::chrono::steady_clock::now();
  const auto until = begin + Duration();
  std::uint64_t points = 0, sum = 0;
  std::vector<std::uint16_t> frame(4096);
  while (std::chrono::steady_clock::now() < until) {
    // Kept about a second ahead of the clock, as an application feeding a waveform
    // would be, so that the close has only that second left to play.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (static_cast<double>(points) > (elapsed + 1.0) * kDacHz) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>((points + i) & 0x0FFF);
    const std::uint32_t r = DACOutputFrame(kDac, static_cast<std::uint32_t>(frame.size()), frame.data());
    if (r == ERROR_NOT_READY) {
      std::this_thread::sleep_for(2ms);  // the queue is full: the device plays it down
      continue;
    }
    ASSERT_EQ(r, 0u);
    for (std::size_t i = 0; i < frame.size(); ++i) sum += (points + i) & 0x0FFF;
    points += frame.size();
  }
  // The waveform: every point queued was played, once, in order.
  ASSERT_EQ(Bounded("DACOutputClose", [] { return DACOutputClose(kDac, 0); }, 60s), 0u);
  ASSERT_TRUE(WaitUntil([] { return State(kDac)["analog_out"]["end_played"] == true; }, 60s));
  const Json out = State(kDac)["analog_out"];
  // Frames of 4096 points fill whole blocks, so the close ends the stream with the
  // terminator block: one more point, of value 0.
  EXPECT_EQ(out["points"], points + 1);
  EXPECT_EQ(out["checksum"], sum & 0xFFFFFFFF);
  EXPECT_EQ(out["underruns"], 0);

  // The acquisition: every conversion arrived once and in order.
  std::uint32_t status = 0xFFFFFFFF;
  ASSERT_EQ(Bounded("ADC_BulkContinuousEnd", [&] { return ADC_BulkContinuousEnd(kAdc, &status); }), 0u);
  EXPECT_EQ(status, 0u);
  const Json in = State(kAdc)["analog_in"];
  EXPECT_EQ(in["overflows"], 0);
  Sink& sink = Sink::Instance();
  std::lock_guard lock(sink.m);
  EXPECT_EQ(sink.gaps, 0u);
  EXPECT_EQ(sink.samples, in["samples_converted"].get<std::uint64_t>());
  EXPECT_EQ(sink.ends, 1u);
  std::printf("soak: %llu A/D samples and %llu D/A points in %lld s, all in order\n",
              static_cast<unsigned long long>(sink.samples), static_cast<unsigned long long>(points),
              static_cast<long long>(Duration().count()));
}

}  // namespace
}  // namespace kavrix::test
