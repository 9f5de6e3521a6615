// Pulse-width measurement: the monitor thread, the values it records and hands out, and
// starting and stopping it while other threads read.
#include <atomic>
#include <chrono>
#include <thread>

#include "StreamTestSupport.h"

namespace kavrix::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCounterPid = 0x8020;  // 5 blocks: flat counters 0..14
constexpr std::uint32_t kCounter = 4;          // block 1, counter 1

class PulseWidthTest : public StreamDeviceTest {
 protected:
  void SetUp() override { Bench(kCounterPid); }
  void TearDown() override {
    CTR_StopMeasuringPulseWidth(0);
    StreamDeviceTest::TearDown();
  }
  // Lets the counter run, then stops it where it is: it holds a steady, nonzero value.
  std::uint16_t Freeze() {
    EXPECT_EQ(CTR_8254ModeLoad(0, 0, kCounter, 2, 50000), 0u);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(CTR_8254Mode(0, 0, kCounter, 2), 0u);
    std::uint16_t v = 0;
    EXPECT_EQ(CTR_8254Read(0, 0, kCounter, &v), 0u);
    return v;
  }
  void Run() { ASSERT_EQ(CTR_8254ModeLoad(0, 0, kCounter, 2, 50000), 0u); }
  // Waits until the monitor has started `n` more passes (each pass is one 0x25 read).
  static void WaitPasses(std::size_t n) {
    ClearLog();
    for (int i = 0; i < 2000 && Log("control").size() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(Log("control").size(), n) << "the monitor stopped polling";
  }
  // Polls for a recorded value.
  // Bounded by time, not by a count of naps: a nap and a reading take far longer under
  // a sanitizer or under wine than here.
  static std::uint32_t Await(std::uint16_t& value, std::uint32_t block = 0, std::uint32_t counter = kCounter) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    std::uint32_t r = 0;
    do {
      r = CTR_GetPulseWidthMeasurement(0, block, counter, &value);
      if (r != ERROR_NO_DATA_DETECTED) return r;
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < limit);
    return r;
  }
};

TEST_F(StreamDeviceTest, PulseWidthNeedsCounters) {
  Bench(0x8002);
  std::uint16_t v = 0;
  EXPECT_EQ(CTR_StartMeasuringPulseWidth(0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 0, &v), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(PulseWidthTest, CallsWithoutAMonitorOrACounter) {
  std::uint16_t v = 0x5555;
  EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 0, &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(v, 0x5555);
  ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 15, &v), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 1, 3, &v), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 5, 0, &v), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 0, nullptr), ERROR_NOACCESS);
  // A counter standing at 0 reads as no measurement, again and again.
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 3; ++i) {
    v = 0x5555;
    EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, 0, &v), ERROR_NO_DATA_DETECTED);
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
  EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), ERROR_FILE_NOT_FOUND);
}

TEST_F(PulseWidthTest, NothingBeforeTwoReadingsAgreeThenTheSteadyValue) {
  const std::uint16_t steady = Freeze();
  ASSERT_NE(steady, 0);
  // The device refuses the monitor's readings: until two real readings agree, there is
  // nothing to report; then the failed readings are simply outlived. The refusals last
  // until the device is told to answer again, not for a count of transfers, so that the
  // check falls among them however fast the monitor polls.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1000000000, "error": 31})"), 0);
  ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
  WaitPasses(20);
  std::uint16_t v = 0x5555;
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, kCounter, &v), ERROR_NO_DATA_DETECTED);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 0})"), 0);
  ASSERT_EQ(Await(v), 0u);
  EXPECT_EQ(v, steady);
  // Block 1, counter 1 named directly is the same counter.
  ASSERT_EQ(Await(v, 1, 1), 0u);
  EXPECT_EQ(v, steady);
}

TEST_F(PulseWidthTest, AValueIsHandedOutOnceAndAMovingCounterRecordsNothing) {
  Freeze();
  ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
  std::uint16_t v = 0;
  ASSERT_EQ(Await(v), 0u);
  Run();
  WaitPasses(3);
  CTR_GetPulseWidthMeasurement(0, 0, kCounter, &v);  // whatever was recorded before it ran
  WaitPasses(3);
  v = 0x5555;
  EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, kCounter, &v), ERROR_NO_DATA_DETECTED);
  EXPECT_EQ(v, 0);
}

TEST_F(PulseWidthTest, RestartLosesTheRecordedValues) {
  for (bool restart : {false, true}) {
    const std::uint16_t steady = Freeze();
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    WaitPasses(3);  // the steady value is recorded
    Run();          // from now on nothing new is recorded
    WaitPasses(3);
    if (restart) {
      ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    }
    std::uint16_t v = 0;
    if (restart) {
      EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, kCounter, &v), ERROR_NO_DATA_DETECTED);
    } else {
      EXPECT_EQ(CTR_GetPulseWidthMeasurement(0, 0, kCounter, &v), 0u);
      EXPECT_EQ(v, steady);
    }
    ASSERT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
  }
}

TEST_F(PulseWidthTest, StopEndsTheThread) {
  ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
  WaitPasses(1);
  for (auto& e : Log("control")) {
    ASSERT_EQ(e["request"], "0x25");
    ASSERT_EQ(e["length"], 30);
  }
  ASSERT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
  ClearLog();
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Log().empty()) << "nothing polls after the stop";
}

TEST_F(PulseWidthTest, StopAndRestartWhileAnotherThreadReads) {
  Freeze();
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0}, values{0};
  std::thread reader([&] {
    while (!done) {
      std::uint16_t v = 0;
      const std::uint32_t r = CTR_GetPulseWidthMeasurement(0, 0, kCounter, &v);
      if (r == 0) ++values;
      else if (r != ERROR_NO_DATA_DETECTED && r != ERROR_FILE_NOT_FOUND) ++unexpected;
    }
  });
  std::thread stopper([&] {
    while (!done) CTR_StopMeasuringPulseWidth(0);
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
    std::this_thread::sleep_for(200us);
  }
  done = true;
  reader.join();
  stopper.join();
  EXPECT_EQ(unexpected, 0);
  CTR_StopMeasuringPulseWidth(0);
  ClearLog();
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Log().empty()) << "every monitor ended";
}

}  // namespace
}  // namespace kavrix::test

namespace kavrix::test {
namespace {

// A pulse ends when the bench pulls the counter's gate low: the counter stands at the
// count reached by then, and the monitor reports exactly that width.
TEST_F(StreamDeviceTest, BenchGateEndsThePulseAndTheMonitorReportsItsWidth) {
  Bench(kCounterPid, "winusb", {{"counter_gates", Json::array({{{"block", 1}, {"counter", 1}, {"low_after", 3000}}})}});
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, kCounter, 2, 50000), 0u);
  ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u);
  std::uint16_t value = 0;
  std::uint32_t r = ERROR_NO_DATA_DETECTED;
  for (int i = 0; i < 2000 && r == ERROR_NO_DATA_DETECTED; ++i) {
    r = CTR_GetPulseWidthMeasurement(0, 0, kCounter, &value);
    if (r == ERROR_NO_DATA_DETECTED) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), 0u);
  ASSERT_EQ(r, 0u);
  // Mode 2 takes the count at the first edge and counts down on each one after it.
  EXPECT_EQ(value, 50000 - (3000 - 1));
}

TEST_F(StreamDeviceTest, GateScriptNamesARealCounter) {
  const std::string bad = DeviceJson(kCounterPid, "winusb", {{"counter_gates", Json::array({{{"block", 5}, {"counter", 0}, {"low_after", 1}}})}});
  EXPECT_LT(kavrix_sim_plug(bad.c_str()), 0);
  EXPECT_NE(std::string(kavrix_sim_last_error()).find("counter_gates"), std::string::npos);
}

}  // namespace
}  // namespace kavrix::test
