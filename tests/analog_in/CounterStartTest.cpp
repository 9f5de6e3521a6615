// Conversions started by the counter clock: counter 2 of block 0 paces them.
#include <cmath>

#include "AdcTest.h"

namespace kavrix::test {
namespace {

// Runs the 16-channel device with a 100 ms pipe limit in counter-start scan mode over channels 0
// to 15 without oversampling, so conversions happen only when counter 2 of block 0 ticks.
// RunCounterClock loads counters 1 and 2 in mode 2 with divisors a and b. The tests check that a
// bulk acquisition waits on that clock, that nothing arrives while it stands, and that a triggered
// scan keeps the counter start.
class CounterStartTest : public AdcTest {
 protected:
  void SetUp() override {
    LoadBench({DeviceJson(kBulk16, "winusb", {{"analog_in", {{"pipe_timeout_ms", 100}}}})});
    ASSERT_EQ(ADC_SetScanLimits(0, 0, 15), 0u);
    ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
    ASSERT_EQ(ADC_ADMode(0, 0x05, 0), 0u);  // counter start, scan mode
  }
  // Counter 1 divides the 10 MHz clock, counter 2 divides counter 1: 10 MHz / (a * b).
  static void RunCounterClock(std::uint16_t a, std::uint16_t b) {
    ASSERT_EQ(CTR_8254ModeLoad(0, 0, 1, 2, a), 0u);
    ASSERT_EQ(CTR_8254ModeLoad(0, 0, 2, 2, b), 0u);
  }
};

TEST_F(CounterStartTest, TheCounterPacesABulkAcquisition) {
  RunCounterClock(100, 50);  // 2 kHz: one 16-channel scan every 0.5 ms
  std::vector<std::uint16_t> buf(16 * 40);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(ADC_BulkAcquire(0, static_cast<std::uint32_t>(buf.size() * 2), buf.data()), 0u);
  ASSERT_EQ(WaitForBulkEnd(0), 0u);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, std::chrono::milliseconds(15)) << "40 scans at 2 kHz take 20 ms";
  for (std::size_t k = 0; k < buf.size(); ++k)
    ASSERT_NEAR(buf[k], (0.25 + 0.05 * (k % 16)) / 10 * 65536, 1.0) << "sample " << k;
  EXPECT_TRUE(Requests("0xBF").empty()) << "no software start";
}

TEST_F(CounterStartTest, NothingIsConvertedWhileTheCounterStands) {
  KAVRIX_SKIP_THROUGH_UMOCKDEV("a time-out is libusb's own (42 s on a bulk pipe); the simulator's pipe_timeout_ms has no usbfs form");
  std::vector<std::uint16_t> buf(64);
  ASSERT_EQ(ADC_BulkAcquire(0, 128, buf.data()), 0u);
  // With the counter never loaded, the bulk read ends with 121 once the 100 ms pipe limit passes.
  EXPECT_EQ(WaitForBulkEnd(0), 121u) << "the pipe's time limit";
}

TEST_F(CounterStartTest, ATriggeredScanKeepsTheCounterStart) {
  RunCounterClock(10, 100);  // 10 kHz
  ClearLog();
  std::uint16_t counts[16] = {};
  ASSERT_EQ(ADC_GetTrigScan(0, counts, 1000), 0u);
  EXPECT_TRUE(Requests("0xBF").empty()) << "started by the counter, not by the time limit";
  // Channel 7 reads 0.6 V, and byte 17 still holds 0x05 after the scan.
  EXPECT_NEAR(counts[7], 0.6 / 10 * 65536, 1.0);
  EXPECT_EQ(DeviceBlock()[17], 0x05);
}

}  // namespace
}  // namespace kavrix::test
