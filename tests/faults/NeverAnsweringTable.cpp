// Transfers that never answer: a pipe the device never serves holds a transfer that has
// no time limit. Every end, close, abort and stop cuts it short and returns within 100 ms
// with its documented code; the transfer it cut ends as an aborted transfer does
// (ERROR_OPERATION_ABORTED in the log), the stream's end call still comes last, and no
// worker is left.
#include <future>
#include <vector>

#include "FaultTable.h"

namespace kavrix::test::never_answering_table {
namespace {

constexpr auto kLimit = 100ms;

// A frame or other call that another thread has left waiting on the dead pipe.
std::future<std::uint32_t>& Blocked() {
  static std::future<std::uint32_t> f;
  return f;
}

// The transfer that was waiting has reached the device's log as an aborted one.
void ExpectAbortedIn(const char* kind) {
  bool aborted = false;
  for (const auto& e : FaultTest::LogOf(kind))
    if (e.value("error", 0u) == ERROR_OPERATION_ABORTED) aborted = true;
  EXPECT_TRUE(aborted) << "no " << kind << " transfer ended aborted in the transfer log";
}

void StartBulk() {
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);
  static std::vector<std::uint16_t> buf(4096);
  ASSERT_EQ(ADC_BulkAcquire(0, 8192, buf.data()), 0u);
}

void StartFrame(std::uint32_t isRead) {
  ASSERT_EQ(DIO_StreamOpen(0, isRead), 0u);
  Blocked() = std::async(std::launch::async, [] {
    std::vector<std::uint16_t> points(1000);
    std::uint32_t bytes = 0;
    return DIO_StreamFrame(0, static_cast<std::uint32_t>(points.size()), points.data(), &bytes);
  });
}

void StartDacStream() {
  double clock = 1000000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  std::vector<std::uint16_t> frame(4096, 0x0800);
  ASSERT_EQ(DACOutputFrame(0, 4096, frame.data()), 0u);  // one whole block: the worker writes it
}

// The call that was left waiting returns too, promptly, with the code of a frame whose
// transfer was cut short.
void BlockedReturnsAborted() {
  ASSERT_TRUE(Blocked().valid());
  ASSERT_EQ(Blocked().wait_for(kLimit), std::future_status::ready) << "the waiting frame did not return";
  EXPECT_EQ(Blocked().get(), ERROR_OPERATION_ABORTED);
}

struct Row {
  const char* name;
  std::string device;
  const char* fault;                    // armed before `start`: the first transfer of that kind never answers
  std::function<void()> start;          // runs into the transfer that never answers
  std::function<std::uint32_t()> call;  // the end, close, abort or stop
  std::uint32_t code;
  const char* aborted;                  // the kind of transfer the log shows aborted
  std::function<void()> after;          // what else the row proves
  const char* notNative = nullptr;      // why the row cannot run through the native backend
};

std::vector<Row> Rows() {
  const std::string adc = SequenceAdc();
  return {
      {"ContinuousEnd", adc, R"({"hang": 1})", [] { StartContinuous(20000, false); },
       [] {
         std::uint32_t status = 0xFFFFFFFF;
         const std::uint32_t r = ADC_BulkContinuousEnd(0, &status);
         EXPECT_EQ(status, 0u) << "an end that cuts its own read short is no failure of the stream";
         return r;
       },
       0, "bulk",
       [] {
         EXPECT_EQ(Sink::Instance().Ends(), 1u);
         std::lock_guard lock(Sink::Instance().m);
         EXPECT_EQ(Sink::Instance().afterEnd, 0u) << "a buffer came after the end call";
       }},
      {"BulkAbort", adc, R"({"hang": 1})", StartBulk, [] { return ADC_BulkAbort(0); }, 0, "bulk",
       [] {
         std::uint32_t left = 7;
         EXPECT_EQ(ADC_BulkPoll(0, &left), ERROR_OPERATION_ABORTED);
       }},
      {"DigitalReadStreamClose", DeviceJson(kStreamPid, "winusb"), R"({"hang": 1})", [] { StartFrame(1); },
       [] { return DIO_StreamClose(0); }, 0, "bulk", BlockedReturnsAborted},
      {"DigitalWriteStreamClose", DeviceJson(kStreamPid, "winusb"), R"({"hang": 1})", [] { StartFrame(0); },
       [] { return DIO_StreamClose(0); }, 0, "bulk", BlockedReturnsAborted},
      {"DacStreamClose", DeviceJson(kDacPid, "winusb"), R"({"hang": 1})", StartDacStream,
       [] { return DACOutputClose(0, 0); }, 0, "bulk",
       [] {
         // The worker went on after the block it gave up: the end of the stream still
         // reached the device, and a new stream opens at once.
         EXPECT_EQ(FaultTest::DeviceState(0)["analog_out"]["end_received"], true);
         double clock = 1000000.0;
         EXPECT_EQ(DACOutputOpen(0, &clock), 0u);
         EXPECT_EQ(DACOutputCloseNoEnd(0, 0), 0u);
       },
       "its product ID has bit 15 clear: on Linux a device waiting for firmware"},
      {"PulseWidthStop", DeviceJson(kCounterPid, "winusb"), R"({"hang_control": 1})",
       [] { ASSERT_EQ(CTR_StartMeasuringPulseWidth(0), 0u); }, [] { return CTR_StopMeasuringPulseWidth(0); }, 0,
       "control", [] { EXPECT_EQ(CTR_StopMeasuringPulseWidth(0), ERROR_FILE_NOT_FOUND); }},
      // On the legacy driver the cut is a cancel of the worker's own handle.
      {"ContinuousEndLegacy", DeviceJson(kBulkAdcPid, "legacy3", {{"analog_in", {{"0", {{"sequence", true}}}}}}),
       R"({"hang": 1})", [] { StartContinuous(20000, false); },
       [] { return ADC_BulkContinuousEnd(0, nullptr); }, 0, "bulk",
       [] { EXPECT_EQ(Sink::Instance().Ends(), 1u); }, "Linux has no legacy driver"},
  };
}

class NeverAnsweringTable : public FaultTest, public ::testing::WithParamInterface<Row> {};

TEST_P(NeverAnsweringTable, EndsWithin100msInTheDocumentedCode) {
  const Row& row = GetParam();
  if (row.notNative) {
    KAVRIX_SKIP_THROUGH_NATIVE(row.notNative);
  }
  if ((std::stoul(Json::parse(row.device)["pid"].get<std::string>(), nullptr, 16) & 0x8000) == 0)
    KAVRIX_SKIP_THROUGH_UMOCKDEV("a product ID with bit 15 clear is a device waiting for its firmware on Linux");
  Use(row.device);
  ASSERT_EQ(kavrix_sim_fail(0, row.fault), 0) << kavrix_sim_last_error();
  row.start();
  if (HasFatalFailure()) return;
  // Time for the work to reach the transfer that never answers.
  std::this_thread::sleep_for(200ms);
  std::chrono::steady_clock::duration took{};
  const std::uint32_t r = Bounded(row.name, [&] {
    const auto begin = std::chrono::steady_clock::now();
    const std::uint32_t code = row.call();
    took = std::chrono::steady_clock::now() - begin;
    return code;
  });
  EXPECT_EQ(r, row.code);
  EXPECT_LE(took, kLimit) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  row.after();
  ExpectAbortedIn(row.aborted);
  ExpectNoWorkerLeft();
}

INSTANTIATE_TEST_SUITE_P(Faults, NeverAnsweringTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrix::test::never_answering_table
