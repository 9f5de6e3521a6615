// Bulk acquisition: the request that arms it, the worker's reads into the caller's
// buffer, poll and abort, the busy test, and the block size it reads with.
#include <chrono>
#include <cmath>
#include <thread>

#include "AdcTest.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

std::uint16_t DefaultCounts(std::uint32_t channel) {
  return static_cast<std::uint16_t>(std::lround((0.25 + 0.05 * channel) / 10 * 65536));
}

class BulkTest : public AdcTest {
 protected:
  // A 16-channel device whose external start input pulses at `hz`; every pulse scans
  // all 16 channels once.
  void Bench(double hz, const std::string& driver = "winusb", const Json& more = Json::object()) {
    Json inputs = more;
    if (hz > 0) inputs["trigger"] = {{"delay_ms", 0}, {"hz", hz}};
    LoadBench({DeviceJson(kBulk16, driver, {{"analog_in", inputs}}), DeviceJson(kNoADC, "winusb")});
    ASSERT_EQ(ADC_SetScanLimits(0, 0, 15), 0u);
    ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
    ASSERT_EQ(ADC_ADMode(0, 0x06, 0), 0u);
    ClearLog();
  }
  static void ExpectChannelSequence(const std::vector<std::uint16_t>& samples) {
    for (std::size_t k = 0; k < samples.size(); ++k)
      ASSERT_EQ(samples[k], DefaultCounts(k % 16)) << "sample " << k;
  }
};

struct SizeCase {
  std::uint32_t bytes;
  const char* value;
  const char* index;
};

class BulkPathTest : public BulkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BulkPathTest, AcquiresTheBytesAskedForInOrder) {
  const SizeCase cases[] = {{2048, "0x0000", "0x0400"}, {300000, "0x0002", "0x49F0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bench(400000, GetParam());
    std::vector<std::uint16_t> buf(c.bytes / 2 + 8, 0xEEEE);
    ASSERT_EQ(ADC_BulkAcquire(0, c.bytes, buf.data()), 0u);
    ASSERT_EQ(WaitForBulkEnd(0), 0u);
    std::uint32_t left = 99;
    ASSERT_EQ(VBADC_BulkPoll(0, &left), 0u);
    EXPECT_EQ(left, 0u);
    ExpectChannelSequence({buf.begin(), buf.begin() + c.bytes / 2});
    for (std::size_t k = c.bytes / 2; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEEEE) << "past the end, word " << k;

    auto arm = Requests("0xBC");
    ASSERT_GE(arm.size(), 1u);
    EXPECT_EQ(arm[0]["value"], c.value);
    EXPECT_EQ(arm[0]["index"], c.index);
    EXPECT_EQ(arm[0]["data"], "05000000");
    auto bulk = Log("bulk");
    ASSERT_FALSE(bulk.empty());
    for (auto& b : bulk) EXPECT_EQ(b["length"], 1048576) << "every read asks for 1 MiB";
    auto log = Log();
    ASSERT_EQ(log.back()["request"], "0xBC");
    EXPECT_EQ(log.back()["value"], "0x0000");
    EXPECT_EQ(log.back()["length"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, BulkPathTest, ::testing::Values("winusb", "legacy"));

TEST_F(BulkTest, PollAndAbortNeedAnAcquisition) {
  Bench(0);
  std::uint32_t left = 0;
  EXPECT_EQ(ADC_BulkPoll(0, &left), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ADC_BulkAbort(0), ERROR_FILE_NOT_FOUND);
  std::uint8_t buf[16];
  EXPECT_EQ(ADC_BulkAcquire(1, sizeof buf, buf), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_BulkPoll(1, &left), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_BulkAbort(1), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(BulkTest, AbortStopsTheWorkerBeforeItsNextRead) {
  Bench(500);  // 16 kB/s: far from done
  std::vector<std::uint16_t> buf(500000);
  ASSERT_EQ(ADC_BulkAcquire(0, 1000000, buf.data()), 0u);
  // Abort once the first data is in (a loaded machine may take longer than a fixed pause
  // to deliver it, and then nothing would show the order of what arrived).
  std::uint32_t left = 1000000;
  for (int i = 0; i < 5000 && left == 1000000; ++i) {
    ASSERT_EQ(ADC_BulkPoll(0, &left), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_LT(left, 1000000u) << "no data within 5 s";
  EXPECT_EQ(ADC_BulkAbort(0), 0u);
  EXPECT_EQ(WaitForBulkEnd(0), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(ADC_BulkAbort(0), ERROR_OPERATION_ABORTED) << "the ended worker's result";
  auto stops = Requests("0xBC");
  ASSERT_EQ(stops.size(), 1u) << "an aborted acquisition sends no stop";
  // Whatever arrived before the abort is in order.
  std::size_t got = 0;
  while (got < buf.size() && buf[got] != 0) ++got;
  ASSERT_GT(got, 0u);
  ExpectChannelSequence({buf.begin(), buf.begin() + got});
}

TEST_F(BulkTest, AbortAfterTheEndChangesNothing) {
  Bench(400000);
  std::vector<std::uint16_t> buf(1024);
  ASSERT_EQ(ADC_BulkAcquire(0, 2048, buf.data()), 0u);
  ASSERT_EQ(WaitForBulkEnd(0), 0u);
  EXPECT_EQ(ADC_BulkAbort(0), 0u);
  std::uint32_t left = 5;
  EXPECT_EQ(ADC_BulkPoll(0, &left), 0u);
  EXPECT_EQ(left, 0u);
}

TEST_F(BulkTest, TheDeviceIsBusyWhileBytesAreLeft) {
  Bench(500);
  std::vector<std::uint16_t> first(50000), second(1024);
  ASSERT_EQ(ADC_BulkAcquire(0, 100000, first.data()), 0u);
  // The worker sends its start request from its own thread: once its first read is in
  // the log, so is that request, and the log cleared now holds only what the refused
  // calls below send (a slow machine, or an emulated one, may start the worker late).
  for (int i = 0; i < 5000 && Log("bulk").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(Log("bulk").empty()) << "the acquisition reads";
  ClearLog();
  EXPECT_EQ(ADC_BulkAcquire(0, 2048, second.data()), ERROR_TOO_MANY_OPEN_FILES);
  std::uint16_t count = 0x5555;
  EXPECT_EQ(ADC_GetImmediate(0, 0, &count), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(count, 0x5555);
  EXPECT_TRUE(Log("control").empty());
  ASSERT_EQ(ADC_BulkAbort(0), 0u);
  ASSERT_EQ(WaitForBulkEnd(0), ERROR_OPERATION_ABORTED);

  // The ended worker gives way to a new one.
  KAVRIX_SKIP_THROUGH_UMOCKDEV("the simulated device cannot take back the read of a killed URB that waits for data "
                               "(only a held transfer can be ended there): it may take the next acquisition's first "
                               "bytes");
  ASSERT_EQ(ADC_BulkAcquire(0, 2048, second.data()), 0u);
  ASSERT_EQ(WaitForBulkEnd(0), 0u);
  ExpectChannelSequence(second);
}

TEST_F(BulkTest, AFailedReadEndsTheWorkerWithItsCode) {
  KAVRIX_SKIP_THROUGH_UMOCKDEV("a time-out is libusb's own (42 s on a bulk pipe); the simulator's pipe_timeout_ms has no usbfs form");
  Bench(0, "winusb", {{"pipe_timeout_ms", 30}});  // nothing starts a conversion
  std::vector<std::uint16_t> buf(1024);
  ASSERT_EQ(ADC_BulkAcquire(0, 2048, buf.data()), 0u);
  EXPECT_EQ(WaitForBulkEnd(0), 121u);
  EXPECT_EQ(ADC_BulkAbort(0), 121u);
  EXPECT_EQ(Requests("0xBC").size(), 1u) << "no stop after a failure";
}

// A poll that catches the worker between giving up and its thread's return must not
// take the 0 bytes left for a finished acquisition: the failure's code comes first.
TEST_F(BulkTest, APollNeverReportsAFailedAcquisitionAsDone) {
  Bench(0);
  std::vector<std::uint16_t> buf(1024);
  int reportedDone = 0;
  for (int round = 0; round < 300; ++round) {
    // The arm (whose result the worker does not look at) and the first read fail.
    ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 2, "error": 31})"), 0);
    ASSERT_EQ(ADC_BulkAcquire(0, 2048, buf.data()), 0u);
    for (;;) {
      std::uint32_t left = 0xFFFFFFFF;
      const std::uint32_t r = ADC_BulkPoll(0, &left);
      if (r != 0) {
        ASSERT_EQ(r, 31u);
        break;
      }
      if (left == 0) {
        ++reportedDone;
        EXPECT_EQ(WaitForBulkEnd(0), 31u);
        break;
      }
    }
  }
  EXPECT_EQ(reportedDone, 0) << "polls that answered 0 bytes left for a failed acquisition";
}

TEST_F(BulkTest, AnUnwritableBufferEndsTheWorkerNotTheCaller) {
  Bench(400000);
  TestPage page(TestPage::Access::ReadOnly);
  void* p = page.get();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(ADC_BulkAcquire(0, 2048, p), 0u);
  EXPECT_EQ(WaitForBulkEnd(0), ERROR_NOACCESS);
}

// In instant mode an armed acquisition converts as the host reads, nothing started it:
// the samples of a sequence channel arrive all, once and in order, and the device is
// disarmed after the last one.
TEST_F(BulkTest, AnInstantDeviceConvertsAsTheHostReads) {
  LoadBench({DeviceJson(kBulk16, "winusb", {{"analog_in", {{"0", {{"sequence", true}}}, {"instant", true}}}})});
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);  // scan mode: no clock, no trigger would start it
  const std::uint32_t samples = 3 << 20;  // more than one read, wrapping the 16-bit sequence
  std::vector<std::uint16_t> buf(samples + 4, 0xEEEE);
  ASSERT_EQ(ADC_BulkAcquire(0, 2 * samples, buf.data()), 0u);
  ASSERT_EQ(WaitForBulkEnd(0), 0u);
  for (std::uint32_t k = 0; k < samples; ++k) ASSERT_EQ(buf[k], static_cast<std::uint16_t>(k)) << "sample " << k;
  for (std::uint32_t k = samples; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEEEE) << "past the end, word " << k;
  const Json in = State(0)["analog_in"];
  EXPECT_EQ(in["samples_converted"], samples);
  EXPECT_FALSE(in["armed"].get<bool>());
}

TEST_F(BulkTest, AnAcquisitionOfNothingEndsAtOnce) {
  Bench(0);
  ASSERT_EQ(ADC_BulkAcquire(0, 0, nullptr), 0u);
  EXPECT_EQ(WaitForBulkEnd(0, std::chrono::milliseconds(500)), 0u);
  EXPECT_TRUE(Log("bulk").empty());
}

TEST_F(BulkTest, TheStreamDeviceDeliversFramesAndOnlyTheBytesAsked) {
  LoadBench({DeviceJson(kStream, "legacy", {{"analog_in", {{"0", {{"volts", 7.5}}}, {"frame_hz", 200000}}}})});
  std::vector<std::uint8_t> buf(4000 + 16, 0xEE);
  ClearLog();
  ASSERT_EQ(ADC_BulkAcquire(0, 4002, buf.data()), 0u);  // not a whole frame: the rest of it is dropped
  ASSERT_EQ(WaitForBulkEnd(0), 0u);
  for (std::size_t i = 4002; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
  std::uint32_t last = 0;
  for (std::size_t f = 0; f < 500; ++f) {
    std::uint16_t w[4];
    std::memcpy(w, buf.data() + 8 * f, 8);
    EXPECT_EQ(w[0], 49152) << "7.5 V on 0..10 V, frame " << f;
    const std::uint32_t counter = static_cast<std::uint32_t>(w[2]) << 16 | w[3];
    if (f) {
      ASSERT_EQ(counter, last + 1) << "frames in order, none lost";
    }
    last = counter;
  }
  auto starts = Requests("0xBC");
  ASSERT_GE(starts.size(), 1u);
  EXPECT_EQ(starts[0]["value"], "0x0003");
  EXPECT_EQ(starts[0]["length"], 0);
}

struct BlockCase {
  std::uint32_t pid;
  std::uint32_t set;   // 0: left at its default
  std::uint32_t read;  // the length of the worker's reads
};

TEST_F(BulkTest, TheWorkerReadsInStreamingBlocksOfAtLeast1MiB) {
  KAVRIX_SKIP_THROUGH_UMOCKDEV("a time-out is libusb's own (42 s on a bulk pipe); the simulator's pipe_timeout_ms has no usbfs form");
  const BlockCase cases[] = {
      {kBulk16, 0, 0x100000},         {kBulk16, 0x100001, 0x100200},  // whole 512-byte packets
      {kBulk16, 0x100200, 0x100200},  {kStream, 0x100201, 0x100400},  // 256-byte pages, plus 256 when bit 8 is set
      {kStream, 0x100200, 0x100200},  {kBulk16, 1025, 0x100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + " " + std::to_string(c.set));
    LoadBench({DeviceJson(c.pid, "winusb", {{"analog_in", {{"pipe_timeout_ms", 20}}}})});
    if (c.set) {
      ASSERT_EQ(KAVRIX_SetStreamingBlockSize(0, c.set), 0u);
    }
    ClearLog();
    std::vector<std::uint8_t> buf(4u << 20);
    ASSERT_EQ(ADC_BulkAcquire(0, static_cast<std::uint32_t>(buf.size()), buf.data()), 0u);
    for (int i = 0; i < 500 && Log("bulk").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ADC_BulkAbort(0);
    WaitForBulkEnd(0);
    auto bulk = Log("bulk");
    ASSERT_FALSE(bulk.empty());
    EXPECT_EQ(bulk[0]["length"], c.read);
  }
}

TEST_F(BulkTest, StreamingBlockSizeRefusesWhatNoTransferCanBe) {
  Bench(0);
  EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, 0x1F00001), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VBKAVRIX_SetStreamingBlockSize(0, 0x1F00000), 0u);
  EXPECT_EQ(KAVRIX_SetStreamingBlockSize(1, 1024), ERROR_BAD_TOKEN_TYPE);
}

}  // namespace
}  // namespace kavrix::test

namespace kavrix::test {
namespace {

// The external start input fired from the simulator's API: one scan of the 16 channels
// per edge, nothing before the first edge, and edges before the arm are lost.
TEST_F(BulkTest, EachFiredTriggerEdgeScansTheChannelsOnce) {
  Bench(0);
  ASSERT_EQ(kavrix_sim_trigger(0, 5), 0) << "nothing is armed yet: these edges are lost";
  std::vector<std::uint16_t> buf(3 * 16, 0xEEEE);
  ASSERT_EQ(ADC_BulkAcquire(0, 3 * 16 * 2, buf.data()), 0u);
  std::uint32_t left = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ADC_BulkPoll(0, &left), 0u);
  EXPECT_EQ(left, 3u * 16 * 2) << "no edge, no sample";
  ASSERT_EQ(kavrix_sim_trigger(0, 2), 0);
  ASSERT_EQ(kavrix_sim_trigger(0, 1), 0);
  ASSERT_EQ(WaitForBulkEnd(0), 0u);
  ExpectChannelSequence(buf);
  EXPECT_EQ(State(0)["analog_in"]["starts"], 3) << State(0).dump();
  EXPECT_LT(kavrix_sim_trigger(7, 1), 0);
}

}  // namespace
}  // namespace kavrix::test
