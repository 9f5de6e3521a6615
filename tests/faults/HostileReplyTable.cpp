// Devices that answer badly: replies short, too long, nonsense, zero-length or late,
// and bulk pipes that never answer. Every parser of a device reply keeps to the bytes
// that came, every call returns its code in time, and streams lose nothing they were
// given.
#include <limits>
#include <vector>

#include "FaultTable.h"

namespace kavrix::test::hostile_reply_table {
namespace {

std::string Named() { return DeviceJson(kPlainPid, "winusb", {{"name", "DIO-32 simulated"}}); }

// The product name through QueryDeviceInfo into a 16-byte buffer with a guard after it.
std::uint32_t ReadName() {
  char name[32];
  std::fill(std::begin(name), std::end(name), '#');
  std::uint32_t pid = 0, size = 16, dio = 0, counters = 0;
  const std::uint32_t r = QueryDeviceInfo(0, &pid, &size, name, &dio, &counters);
  EXPECT_EQ(pid, kPlainPid);
  EXPECT_LE(size, 0x7FFFu);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(name[i], '#') << "written past the caller's 16 bytes";
  return r;
}

std::uint32_t ReadCounters() {
  std::uint16_t data[16];
  std::fill(std::begin(data), std::end(data), 0xEEEE);
  const std::uint32_t r = CTR_8254ReadAll(0, data);
  EXPECT_EQ(data[15], 0xEEEE) << "written past the device's 15 counters";
  return r;
}

std::uint32_t FirstUse() {
  std::uint8_t data[8] = {};
  std::uint32_t size = sizeof data;
  return GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, data);
}

// The end of a running continuous acquisition: the stream's last buffers arrive in order
// and the end is told once.
std::uint32_t EndContinuous() {
  std::uint32_t status = 0xFFFFFFFF;
  const std::uint32_t r = ADC_BulkContinuousEnd(0, &status);
  EXPECT_NE(status, 0xFFFFFFFFu) << "the stream's own code is reported";
  EXPECT_EQ(Sink::Instance().Ends(), 1u);
  EXPECT_EQ(Sink::Instance().Gaps(), 0u)
      << "samples lost or reordered; the device's FIFO overflowed "
      << FaultTest::DeviceState(0)["analog_in"]["overflows"] << " times";
  return r;
}

struct Row {
  const char* name;
  std::string device;
  bool probe;                           // whether the device is probed before the fault
  std::function<void()> start;          // brings the work into the phase the row names
  const char* fault;                    // kavrix_sim_fail's JSON
  std::function<std::uint32_t()> call;  // meets the hostile reply
  std::uint32_t code;
};

std::vector<Row> Rows() {
  const std::string adc = SequenceAdc();
  auto none = [] {};
  auto running = [] { StartContinuous(); };
  auto streamFor = [](const char* what, double hz = 20000) {
    return [what, hz] {
      Sink::Instance().Reset();
      StartContinuous(hz);
      const std::uint32_t before = Sink::Instance().Buffers();
      EXPECT_TRUE(WaitUntil([&] { return Sink::Instance().Buffers() > before + 20; })) << what << ": the stream goes on";
      return EndContinuous();
    };
  };
  // Packets of 333 bytes, cut inside a sample: at 100 kHz the converter has more than that
  // ready for every read, so each of the first reads comes back odd (at 20 kHz a fast host
  // would read fewer bytes than the cap and never meet it). The row requires that they
  // arrived, as they came, and that nothing between them was lost.
  auto oddPackets = [streamFor] {
    const std::uint32_t r = streamFor("odd packets", 100000)();
    EXPECT_GT(Sink::Instance().OddBuffers(), 0u) << "no buffer of an odd size reached the application";
    return r;
  };
  // A running stream whose next bulk read fails: the application hears the end, and the
  // end reports the read's code.
  auto failsWith = [](std::uint32_t code) {
    return [code] {
      EXPECT_TRUE(WaitUntil([] { return Sink::Instance().Ends() > 0; })) << "the stream's end is told";
      std::uint32_t status = 0;
      const std::uint32_t r = ADC_BulkContinuousEnd(0, &status);
      EXPECT_EQ(status, code);
      EXPECT_EQ(Sink::Instance().Ends(), 1u);
      return r;
    };
  };
  return {
      {"NameNonsense", Named(), true, none, R"({"garbage": 1})", ReadName, 0},
      {"NameZeroLength", Named(), true, none, R"({"short": 0})", ReadName, 0},
      {"NameOneByte", Named(), true, none, R"({"short": 1})", ReadName, 0},
      {"NameTooLong", Named(), true, none, R"({"long": 4096})", ReadName, 0},
      {"NameStall", Named(), true, none, R"({"transfers": 1, "error": 31})", ReadName, ERROR_GEN_FAILURE},
      {"DescriptorNonsense", Named(), false, none, R"({"garbage": 1})", FirstUse, 0},
      {"FirmwareProbeAndPnpNonsense", Named(), false, none, R"({"garbage": 3})", FirstUse, 0},
      {"PnpShort", Named(), false, none, R"({"short": 1, "count": 3})", FirstUse, 0},
      {"PnpZeroLength", Named(), false, none, R"({"short": 0, "count": 3})", FirstUse, 0},
      {"CounterBlockNonsense", DeviceJson(kCounterPid, "winusb"), true, none, R"({"garbage": 1})", ReadCounters, 0},
      {"CounterBlockShort", DeviceJson(kCounterPid, "winusb"), true, none, R"({"short": 7})", ReadCounters, 0},
      {"CounterBlockTooLong", DeviceJson(kCounterPid, "winusb"), true, none, R"({"long": 1000})", ReadCounters, 0},
      {"ControlInLate", Named(), true, none, R"({"delay_ms": 1500})", FirstUse, 0},
      {"DrainAnswerNonsense", adc, true, running, R"({"garbage": 1})", EndContinuous, 0},
      {"DrainAnswerZeroLength", adc, true, running, R"({"short": 0})", EndContinuous, 0},
      {"DrainAnswerTooLong", adc, true, running, R"({"long": 60000})", EndContinuous, 0},
      {"BulkZeroLengthPackets", adc, true, none, R"({"bulk_short": 0, "count": 40})",
       streamFor("zero-length packets"), 0},
      {"BulkOddPackets", adc, true, none, R"({"bulk_short": 333, "count": 40})", oddPackets, 0},
      // A device that sends more than the buffer holds: the host reports the overflow.
      {"BulkTooLong", adc, true, running, R"({"long": 100})", failsWith(ERROR_GEN_FAILURE), 0},
      {"BulkLate", adc, true, none, R"({"delay_ms": 300, "count": 3})", streamFor("late packets"), 0},
  };
}

class HostileReplyTable : public FaultTest, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileReplyTable, EndsInTheDocumentedCodeAndKeepsToTheBytesThatCame) {
  const Row& row = GetParam();
  if (row.probe) {
    Use(row.device);
  } else {
    LoadBench({row.device});
  }
  row.start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(kavrix_sim_fail(0, row.fault), 0) << kavrix_sim_last_error();
  EXPECT_EQ(Bounded(row.name, row.call, 20s), row.code);
  ExpectNoWorkerLeft();
  // The device still answers.
  EXPECT_EQ(FirstUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileReplyTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A bulk pipe that never answers, and a device that leaves afterwards: the abort and the
// poll return at once (the abort cuts the read short; NeverAnsweringTable times every
// such end), and the device's leaving finds nothing of the stream left behind.
class NeverEndingPipe : public FaultTest {};

TEST_F(NeverEndingPipe, BulkAcquisitionAbortAndPollReturn) {
  Use(SequenceAdc());
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"hang": 1})"), 0);
  std::vector<std::uint16_t> buf(4096);
  ASSERT_EQ(ADC_BulkAcquire(0, 8192, buf.data()), 0u);
  EXPECT_EQ(Bounded("abort", [] { return ADC_BulkAbort(0); }), 0u);
  std::uint32_t left = 0;
  // Still in its read (0, bytes left), or it saw the abort before reaching the read.
  const std::uint32_t polled = Bounded("poll", [&] { return ADC_BulkPoll(0, &left); });
  EXPECT_TRUE(polled == 0 || polled == ERROR_OPERATION_ABORTED) << polled;
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  std::uint32_t r = 0;
  EXPECT_TRUE(WaitUntil([&] { return (r = ADC_BulkPoll(0, &left)) != 0; }));
  EXPECT_TRUE(r == ERROR_OPERATION_ABORTED || r == ERROR_DEVICE_REMOVED) << r;
  ExpectNoWorkerLeft();
}

TEST_F(NeverEndingPipe, ContinuousEndReturnsWhetherOrNotTheDeviceLeaves) {
  Use(SequenceAdc());
  StartContinuous();
  ASSERT_EQ(kavrix_sim_fail(0, R"({"hang": 1})"), 0);
  auto unplug = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(300ms);
    return kavrix_sim_unplug(0);
  });
  std::uint32_t status = 0;
  EXPECT_EQ(Bounded("end", [&] { return ADC_BulkContinuousEnd(0, &status); }), 0u);
  EXPECT_EQ(unplug.get(), 0);
  EXPECT_EQ(Sink::Instance().Ends(), 1u);
  EXPECT_EQ(Sink::Instance().Gaps(), 0u);
  ExpectNoWorkerLeft();
}

}  // namespace
}  // namespace kavrix::test::hostile_reply_table
