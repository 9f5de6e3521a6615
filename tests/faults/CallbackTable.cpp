// An application callback that misbehaves: it throws, sits on a buffer for seconds, or
// calls back into the library, the end of the stream included. The stream goes on and
// loses nothing, the calls from inside it answer their codes, and the application's
// own end returns in time.
#include <stdexcept>
#include <vector>

#include "FaultTable.h"

namespace kavrix::test::callback_table {
namespace {

// What the calls made from inside the callback answered.
struct Answers {
  std::mutex m;
  std::vector<std::uint32_t> codes;
  bool once = false;
  void Add(std::uint32_t r) {
    std::lock_guard lock(m);
    codes.push_back(r);
  }
  bool First() {
    std::lock_guard lock(m);
    return !std::exchange(once, true);
  }
  std::vector<std::uint32_t> Get() {
    std::lock_guard lock(m);
    return codes;
  }
};
Answers& Calls() {
  static Answers a;
  return a;
}

struct Row {
  const char* name;
  std::function<void()> inCallback;
  std::vector<std::uint32_t> answers;  // what the calls from inside answered, first calls first
};

std::vector<Row> Rows() {
  return {
      {"Throws", [] { throw std::runtime_error("the application's own failure"); }, {}},
      {"SleepsForSeconds",
       [] {
         if (Calls().First()) std::this_thread::sleep_for(2s);
       },
       {}},
      {"CallsOtherExports",
       [] {
         if (!Calls().First()) return;
         std::uint32_t blanks = 0, accessing = 0, got = 0;
         Calls().Add(ADC_BulkContinuousDebug(0, &blanks, &accessing, &got));
         std::uint32_t pid = 0;
         Calls().Add(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr));
         std::uint8_t eeprom[8] = {};
         std::uint32_t size = sizeof eeprom;
         Calls().Add(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, eeprom));
         Calls().Add(ADC_BulkContinuousCallbackStart(0, 2048, 2, 0, &Sink::Callback));
         std::uint16_t count = 0;
         Calls().Add(ADC_GetImmediate(0, 0, &count));
       },
       {0, 0, 0, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES}},
      // The end waits for the thread that runs the callback: called from there it would
      // wait for itself, or free the thread it runs on. It is refused instead.
      {"CallsTheEnd",
       [] {
         if (!Calls().First()) return;
         std::uint32_t status = 0;
         Calls().Add(ADC_BulkContinuousEnd(0, &status));
       },
       {ERROR_BUSY}},
  };
}

class CallbackTable : public FaultTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CallbackTable, TheStreamGoesOnAndEndsInTime) {
  const Row& row = GetParam();
  {
    std::lock_guard lock(Calls().m);
    Calls().codes.clear();
    Calls().once = false;
  }
  Use(SequenceAdc());
  Sink::Instance().extra = row.inCallback;
  StartContinuous();
  if (HasFatalFailure()) return;
  const std::uint32_t before = Sink::Instance().Buffers();
  EXPECT_TRUE(WaitUntil([&] { return Sink::Instance().Buffers() > before + 10; })) << "the stream goes on";
  std::uint32_t status = 0xFFFFFFFF;
  EXPECT_EQ(Bounded(row.name, [&] { return ADC_BulkContinuousEnd(0, &status); }), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Sink::Instance().Ends(), 1u);
  EXPECT_EQ(Sink::Instance().afterEnd, 0u);
  EXPECT_EQ(Sink::Instance().Gaps(), 0u) << "samples lost or reordered";
  EXPECT_EQ(Calls().Get(), row.answers);
  ExpectNoWorkerLeft();
}

INSTANTIATE_TEST_SUITE_P(Faults, CallbackTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrix::test::callback_table
