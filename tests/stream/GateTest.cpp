// Gate waiting: arming two gates, the reports on the two gate pipes, and ending a wait.
#include <chrono>
#include <future>

#include "StreamTestSupport.h"

namespace kavrix::test {
namespace {

constexpr std::uint32_t kGatePid = 0x8020;  // 5 counter blocks, gate selection

// Each test of this fixture runs once per driver name passed to Bench, "winusb" and "legacy".
class GateTest : public StreamDeviceTest, public ::testing::WithParamInterface<const char*> {};

// Both boards are refused with ERROR_BAD_TOKEN_TYPE by all three gate calls. The empty log shows
// the check is made on the host before any transfer.
TEST_F(StreamDeviceTest, GatesNeedCountersAndGateSelection) {
  for (std::uint32_t pid : {0x8001u /* counters, no gate selection */, 0x8002u /* no counters */}) {
    Bench(pid);
    std::uint16_t data = 0;
    EXPECT_EQ(CTR_SetWaitGates(0, 0, 1), ERROR_BAD_TOKEN_TYPE) << pid;
    EXPECT_EQ(CTR_EndWaitGates(0), ERROR_BAD_TOKEN_TYPE) << pid;
    EXPECT_EQ(CTR_WaitForGate(0, 0, &data), ERROR_BAD_TOKEN_TYPE) << pid;
    EXPECT_TRUE(Log().empty());
  }
}

TEST_F(StreamDeviceTest, GateNumbersAreCheckedAgainstTheCounters) {
  Bench(kGatePid);
  // Each case gives the two gate numbers, the expected result, and the wIndex of the 0x27 request.
  // A null index means no request may be sent. The second gate goes in the high byte and the first
  // in the low byte: {3, 14} gives 0x0E03. Numbers 0..14 pass and 15 is refused.
  const struct {
    std::uint8_t first, second;
    std::uint32_t result;
    const char* index;
  } cases[] = {{0, 15, ERROR_INVALID_ADDRESS, nullptr},
               {15, 0, ERROR_INVALID_ADDRESS, nullptr},
               {255, 255, ERROR_INVALID_ADDRESS, nullptr},
               {3, 14, 0, "0x0E03"},
               {14, 0, 0, "0x000E"}};
  for (const auto& c : cases) {
    ClearLog();
    EXPECT_EQ(CTR_SetWaitGates(0, c.first, c.second), c.result) << int(c.first) << "," << int(c.second);
    auto log = Log("control");
    if (!c.index) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["request"], "0x27");
    EXPECT_EQ(log[0]["index"], c.index);
    EXPECT_EQ(log[0]["value"], "0x0000");
    // The device keeps the pair it was last sent, so a refused pair never replaces it.
    EXPECT_EQ(State(0)["gates"]["first"], c.first);
    EXPECT_EQ(State(0)["gates"]["second"], c.second);
  }
  std::uint16_t data = 0;
  ClearLog();
  // Only slots 0 and 1 exist, so slot 2 is refused before any read.
  EXPECT_EQ(CTR_WaitForGate(0, 2, &data), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(Log().empty()) << "nothing is read for a gate that does not exist";
}

TEST_P(GateTest, EachGateReportsOnItsOwnPipe) {
  // The event for gate 0 comes first (10 ms), but slot 1 is read first. Slot 1's read must still
  // get 0xBEEF and no other gate's data.
  Bench(kGatePid, GetParam(),
        {{"gate_events", Json::array({{{"gate", 1}, {"at_ms", 30}, {"data", "0xBEEF"}},
                                      {{"gate", 0}, {"at_ms", 10}, {"data", "0x1234"}}})}});
  ASSERT_EQ(CTR_SetWaitGates(0, 2, 7), 0u);
  std::uint16_t second = 0, first = 0;
  ASSERT_EQ(CTR_WaitForGate(0, 1, &second), 0u);
  ASSERT_EQ(CTR_WaitForGate(0, 0, &first), 0u);
  EXPECT_EQ(second, 0xBEEF);
  EXPECT_EQ(first, 0x1234);
  auto bulk = Log("bulk");
  ASSERT_EQ(bulk.size(), 2u);
  // Slot 1 reads endpoint 0x86 and slot 0 reads 0x82, each with a two-byte transfer.
  EXPECT_EQ(bulk[0]["ep"], "0x86");
  EXPECT_EQ(bulk[1]["ep"], "0x82");
  for (auto& e : bulk) {
    EXPECT_EQ(e["length"], 2);
    EXPECT_EQ(e["transferred"], 2);
  }
}

TEST_P(GateTest, PendingWaitReturnsWhenTheEventArrivesOrTheWaitEnds) {
  Bench(kGatePid, GetParam(), {{"gate_events", {{"hz", 20}}}});
  // Not armed: nothing comes until the gates are set.
  auto waiting = std::async(std::launch::async, [] {
    std::uint16_t d = 0;
    const std::uint32_t r = CTR_WaitForGate(0, 0, &d);
    return std::make_pair(r, d);
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_EQ(CTR_SetWaitGates(0, 0, 1), 0u);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Events at 20 Hz carry a running count, so the first event of gate 0 holds 1.
  EXPECT_EQ(waiting.get(), std::make_pair(0u, std::uint16_t{1}));
  std::uint16_t d = 0;
  ASSERT_EQ(CTR_WaitForGate(0, 0, &d), 0u);
  EXPECT_EQ(d, 2) << "the next event of the same gate";

  // Ending the wait releases a blocked reader instead of leaving it hanging.
  KAVRIX_SKIP_THROUGH_UMOCKDEV("the simulated device ends the waiting read with an abort, which a device cannot "
                               "give through usbfs: -ENOENT is the host's own kill, and libusb takes one it did not "
                               "ask for as a completion");
  // This End comes with no reader pending. The wait started after it must still block, so an early
  // End does not cancel the next wait.
  ASSERT_EQ(CTR_EndWaitGates(0), 0u);
  auto ended = std::async(std::launch::async, [] {
    std::uint16_t x = 0;
    return CTR_WaitForGate(0, 1, &x);
  });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_EQ(CTR_EndWaitGates(0), 0u);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ended.get(), ERROR_OPERATION_ABORTED);
  // The device counted both ends, the one with no reader pending included.
  EXPECT_EQ(State(0)["gates"]["ends"], 2);
}

INSTANTIATE_TEST_SUITE_P(Drivers, GateTest, ::testing::Values("winusb", "legacy"));

}  // namespace
}  // namespace kavrix::test
