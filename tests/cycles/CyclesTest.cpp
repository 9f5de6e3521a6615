// Long runs of what applications repeat all day: 10,000 times open a device, start a
// continuous acquisition, end it and close the device; 10,000 times reload the device
// links and close them. Memory (heap bytes in use and the resident set), threads and
// open handles stay flat once the first cycles have settled the run-time's own caches.
// The suite has its own ctest label, "cycles".
#include <string>

#include "support/Platform.h"
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

constexpr int kCycles = 10000;
constexpr int kWarmUp = 500;
// Far below what one leaked stream (its buffer pool, two thread objects), device record
// or bench per cycle would add up to over 9,500 cycles.
constexpr long long kHeapBound = 256 * 1024;
constexpr long long kResidentBound = 8 * 1024 * 1024;

void KAVRIX_CALL Ignore(std::uint16_t*, std::uint32_t, std::uint32_t, std::uint32_t) {}

class CyclesTest : public SimTest {
 protected:
  void SetUp() override { kavrix_sim_log_enable(0); }
  void TearDown() override {
    kavrix_sim_log_enable(1);
    SimTest::TearDown();
  }
  void Check(const ResourceCounts& settled) {
    const ResourceCounts now = CurrentResources();
    EXPECT_EQ(now.threads, settled.threads) << "threads";
    EXPECT_EQ(now.handles, settled.handles) << "open handles";
    EXPECT_LT(now.memory - settled.memory, kHeapBound)
        << "heap in use grew from " << settled.memory << " to " << now.memory << " bytes";
    EXPECT_LT(now.resident - settled.resident, kResidentBound)
        << "resident set grew from " << settled.resident << " to " << now.resident << " bytes";
  }
};

TEST_F(CyclesTest, OpenAcquireEndClose) {
  LoadBench({DeviceJson(0x8040, "winusb", {{"analog_in", {{"0", {{"sequence", true}}}}}})});
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);
  ResourceCounts settled;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(GetDevices(), 1u) << "the device is found and opened again";
    double hz = 100000;
    ASSERT_EQ(ADC_BulkContinuousCallbackStartClocked(0, 512, 2, 0, &Ignore, &hz), 0u);
    std::uint32_t status = 0xFFFFFFFF;
    ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(KAVRIX_CloseDevice(0), 0u);
    if (cycle == kWarmUp) settled = CurrentResources();
  }
  Check(settled);
}

TEST_F(CyclesTest, ReloadClose) {
  LoadBench({DeviceJson(0x8001, "winusb"), DeviceJson(0x8040, "legacy"), DeviceJson(0x4002, "winusb")});
  ResourceCounts settled;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(KAVRIX_ReloadDeviceLinks(), 0u);
    ASSERT_EQ(GetDevices(), 7u);
    for (std::uint32_t slot = 0; slot < 3; ++slot) ASSERT_EQ(KAVRIX_CloseDevice(slot), 0u);
    if (cycle == kWarmUp) settled = CurrentResources();
  }
  Check(settled);
}

}  // namespace
}  // namespace kavrix::test
