// Continuous acquisition: the size and busy checks, the clocked start's divisors, the
// buffer pool growing behind a slow callback, failures mid-stream, and the end.
#include <cmath>
#include <limits>

#include "ContinuousSupport.h"

namespace kavrix::test {
namespace {

using namespace std::chrono_literals;

// Drives continuous acquisition through two thin helpers that pass the shared Recorder callback, a
// context of 7 and, by default, four base buffers; StartClocked also passes the wanted rate by
// reference, and the library writes back the rate it programmed. Each test builds its bench with
// SequenceBench, so channel 0 counts its own conversions and the recorded samples must read 0, 1,
// 2 and so on with nothing lost or doubled. The tests check what a start refuses before sending
// anything, the counter divisors and request order of a clocked start, how the buffer pool grows
// behind a slow callback, and how the stream ends on a stop, a failed read or an unplug. TearDown
// ends any acquisition left on slots 0 and 2.
std::uint32_t Start(std::uint32_t dev, std::uint32_t bufSize, std::uint32_t baseCount = 4, std::uint32_t context = 7) {
  return ADC_BulkContinuousCallbackStart(dev, bufSize, baseCount, context, &Recorder::Callback);
}

std::uint32_t StartClocked(std::uint32_t dev, double& hz, std::uint32_t bufSize = 4096, std::uint32_t baseCount = 4) {
  return ADC_BulkContinuousCallbackStartClocked(dev, bufSize, baseCount, 7, &Recorder::Callback, &hz);
}

TEST_F(ContinuousTest, BufferSizesAreMultiplesOfThePacket) {
  SequenceBench({{"instant", true}});
  struct Case {
    std::uint32_t size;
    std::uint32_t result;
  } cases[] = {{1000, ERROR_INVALID_USER_BUFFER}, {0, ERROR_INVALID_USER_BUFFER}, {511, ERROR_INVALID_USER_BUFFER},
               {512, 0}, {65536, 0}};
  // Only whole multiples of 512 bytes start: 1000, 0 and 511 are refused, while 512 and 65536 are
  // accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ClearLog();
    ASSERT_EQ(Start(0, c.size), c.result);
    if (c.result) {
      EXPECT_TRUE(Log().empty()) << "a refused start sends nothing";
      // ERROR_HANDLE_EOF from the end is how these tests see that no acquisition exists on the
      // slot.
      EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_HANDLE_EOF) << "and leaves no workers";
    } else {
      ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return !r.samples.empty(); }));
      EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    }
  }
  EXPECT_EQ(Start(1, 512), ERROR_BAD_TOKEN_TYPE) << "no analog input";
  EXPECT_EQ(ADC_BulkContinuousCallbackStart(0, 512, 4, 0, nullptr), ERROR_INVALID_PARAMETER) << "no callback";
  EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_HANDLE_EOF);
}

TEST_F(ContinuousTest, EveryConversionArrivesOnceAndInOrder) {
  SequenceBench();
  double hz = 200000;
  // Eight-kilobyte buffers, four of them; 200 kHz has exact divisors, so the rate comes back
  // unchanged.
  ASSERT_EQ(StartClocked(0, hz, 8192, 4), 0u);
  EXPECT_EQ(hz, 200000);
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.samples.size() > 30000; }));
  std::uint32_t status = 99;
  // The end writes the final status into the given word, replacing the 99 with 0 because nothing
  // failed.
  ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
  EXPECT_EQ(status, 0u);
  Recorder& r = Recorder::Instance();
  ASSERT_EQ(r.ends, 1u);
  EXPECT_EQ(r.flags.back(), 2u) << "the end of the stream is the last call";
  EXPECT_EQ(r.callsAfterEnd, 0u);
  EXPECT_EQ(r.context, 7u);
  ExpectSequence(r.samples);
  // Everything the device converted reached the application, the bytes drained after
  // the stop included.
  EXPECT_EQ(r.samples.size(), Converted());
  EXPECT_EQ(Overflows(), 0u);
  EXPECT_FALSE(Running());
  auto stop = Requests("0xBC");
  ASSERT_GE(stop.size(), 2u);
  // The stop is the second-to-last 0xBC request, and the last one is a 4-byte read from the
  // device, the same pair the FIFO test sends by hand.
  EXPECT_EQ(stop[stop.size() - 2]["data"], "02000200");
  EXPECT_EQ(stop.back()["dir"], "in");
  EXPECT_EQ(stop.back()["length"], 4);
}

TEST_F(ContinuousTest, TheUnclockedStartRunsAtCounterTwosRate) {
  SequenceBench();
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 1, 2, 100), 0u);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 2, 3, 10), 0u);  // 10 MHz / 1000: 10 kHz
  ClearLog();
  ASSERT_EQ(Start(0, 512), 0u);
  auto start = Requests("0xBC");
  ASSERT_EQ(start.size(), 1u) << "the start request is out when the start returns";
  // The unclocked start sends a single 0xBC request; its pace comes only from the counters loaded
  // above.
  EXPECT_EQ(start[0]["data"], "07000001");
  const auto begin = std::chrono::steady_clock::now();
  // 2000 samples at 10 kHz need 200 ms, so waiting at least 150 ms shows that the counters set the
  // pace.
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.samples.size() >= 2000; }));
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 150ms) << "2000 samples at 10 kHz take 200 ms";
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  ExpectSequence(Recorder::Instance().samples);
}

// A wanted rate, the rate the start should write back, and the product of the two divisors it
// sends, where 10 MHz divided by that product is the programmed rate. So 1000 Hz needs a product
// of 10000, 3 MHz gives a product of 4 and 2.5 MHz, and 12345 Hz gives 810 and about 12345.7 Hz.
struct ClockCase {
  double wanted;
  double programmed;
  std::uint32_t product;  // DivisorA x DivisorB
};

TEST_F(ContinuousTest, TheClockedStartProgramsTheNearestDivisors) {
  const ClockCase cases[] = {{1000, 1000, 10000}, {3000000, 2500000, 4}, {12345, 10e6 / 810, 810}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    SequenceBench();
    double hz = c.wanted;
    ASSERT_EQ(StartClocked(0, hz), 0u);
    EXPECT_DOUBLE_EQ(hz, c.programmed);
    auto clocked = Requests("0xC5");
    ASSERT_EQ(clocked.size(), 1u);
    // The divisors travel in the request's value and index fields as hex strings; only their
    // product is checked, so any split between the two passes.
    const auto a = std::stoul(clocked[0]["value"].get<std::string>(), nullptr, 16);
    const auto b = std::stoul(clocked[0]["index"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(a * b, c.product);
    EXPECT_EQ(clocked[0]["length"], 0);
    // Counter 1 in mode 2, then counter 2 in mode 3, before the start.
    auto modes = Requests("0x21");
    ASSERT_EQ(modes.size(), 2u);
    // The later counter-mode request has a smaller sequence number than the clocked start, so both
    // counters are set before it.
    EXPECT_LT(modes[1]["seq"].get<int>(), clocked[0]["seq"].get<int>());
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  }
}

TEST_F(ContinuousTest, AClockedStartRefusesRatesWithoutDivisors) {
  SequenceBench();
  // Zero, negative, NaN and 0.001 Hz all fail with nothing sent; 0.001 Hz would need a product of
  // 10^10, more than two 16-bit 8254 counts can reach.
  for (double wanted : {0.0, -5.0, std::nan(""), 0.001}) {
    SCOPED_TRACE(wanted);
    ClearLog();
    double hz = wanted;
    EXPECT_EQ(StartClocked(0, hz), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Log().empty()) << "nothing sent";
    EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_HANDLE_EOF) << "no workers left behind";
  }
}

TEST_F(ContinuousTest, TheStreamDeviceRunsItsFramesAtItsOwnRate) {
  SequenceBench();
  double hz = 5;
  // The stream device ignores the 5 Hz asked for, writes back its own 1000000, sends no counter
  // requests, and starts with a single 0xBC request of value 3.
  ASSERT_EQ(StartClocked(2, hz), 0u);
  EXPECT_EQ(hz, 1000000);
  EXPECT_TRUE(Requests("0x21").empty() && Requests("0xC5").empty()) << "no counter requests";
  auto start = Requests("0xBC");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["value"], "0x0003");
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.samples.size() >= 400; }));
  std::uint32_t blanks = 0, accessing = 0, got = 0;
  // The debug query is refused on the stream device even while it runs.
  EXPECT_EQ(ADC_BulkContinuousDebug(2, &blanks, &accessing, &got), ERROR_BAD_TOKEN_TYPE);
  ClearLog();
  // The stream device's end is two requests: 0xBC with value 0x10, then 0x35.
  ASSERT_EQ(ADC_BulkContinuousEnd(2, nullptr), 0u);
  auto log = Log("control");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["request"], "0xBC");
  EXPECT_EQ(log[0]["value"], "0x0010");
  EXPECT_EQ(log[1]["request"], "0x35") << "the FIFO is cleared";
  // Frames of four words whose 32-bit counter (words 2 and 3) counts up by one.
  const auto& s = Recorder::Instance().samples;
  ASSERT_GE(s.size(), 8u);
  // Each frame's counter is word 2 as the high half and word 3 as the low half; from the second
  // frame on, each is compared with the one before, so a dropped frame shows.
  for (std::size_t f = 4; f + 3 < s.size(); f += 4) {
    const std::uint32_t now = s[f + 2] << 16 | s[f + 3], before = s[f - 2] << 16 | s[f - 1];
    ASSERT_EQ(now, before + 1) << "frame " << f / 4;
  }
}

TEST_F(ContinuousTest, WithoutBaseBuffersEveryBufferIsAdded) {
  SequenceBench({{"instant", true}});
  // With a base count of 0, every buffer the pool uses is added later, so the very first call
  // already carries flag 4.
  ASSERT_EQ(Start(0, 512, 0), 0u);
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.flags.size() >= 3; }));
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  EXPECT_EQ(Recorder::Instance().flags.front(), 4u);
}

TEST_F(ContinuousTest, ASlowCallbackGrowsThePoolAndLosesNothing) {
  SequenceBench();
  Recorder& r = Recorder::Instance();
  {
    std::lock_guard lock(r.m);
    // At 100 kHz a 512-byte buffer holds 256 samples, about 2.6 ms of data, so dozens of buffers
    // fill while the first callback sleeps 150 ms.
    r.sleep = 150ms;
    r.sleepCalls = 1;  // the first buffer holds the application up
  }
  double hz = 100000;
  ASSERT_EQ(StartClocked(0, hz, 512, 2), 0u);
  std::uint32_t blanks = 0, accessing = 0, got = 0;
  // While the application sleeps on the first buffer, the others queue up.
  ASSERT_TRUE(r.WaitFor([](Recorder& x) { return !x.flags.empty(); }));
  // 80 ms into that sleep the debug counts are read: more than the two base buffers exist, and
  // more than one holds data waiting for the application.
  std::this_thread::sleep_for(80ms);
  ASSERT_EQ(ADC_BulkContinuousDebug(0, &blanks, &accessing, &got), 0u);
  EXPECT_GT(blanks + accessing + got, 2u) << "the pool grew";
  EXPECT_GT(got, 1u) << "buffers wait for the application";
  ASSERT_TRUE(r.WaitFor([](Recorder& x) { return x.samples.size() > 40000; }));
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  ExpectSequence(r.samples);
  EXPECT_EQ(r.samples.size(), Converted());
  EXPECT_EQ(Overflows(), 0u);
  std::size_t added = 0;
  // Flag 4 marks each call that brought a buffer added to the pool.
  for (auto f : r.flags) added += f == 4;
  EXPECT_GT(added, 0u) << "buffers added to the pool carry flags 4";
}

TEST_F(ContinuousTest, AFailedReadDeliversWhatWasQueuedThenEnds) {
  for (const char* driver : {"winusb", "legacy"}) {
    SCOPED_TRACE(driver);
    SequenceBench({}, driver);
    double hz = 50000;
    ASSERT_EQ(StartClocked(0, hz, 1024, 4), 0u);
    ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.samples.size() > 1000; }));
    // After two more transfers one fails with 31; the callback still gets what was queued, then a
    // last call with flag 2 and size 0, and the end returns 31 as the status, under both drivers.
    ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31, "after": 2})"), 0);
    ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.ends > 0; }));
    std::uint32_t status = 0;
    ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
    EXPECT_EQ(status, 31u);
    Recorder& r = Recorder::Instance();
    EXPECT_EQ(r.ends, 1u);
    EXPECT_EQ(r.flags.back(), 2u);
    EXPECT_EQ(r.sizes.back(), 0u);
    ExpectSequence(r.samples);
    auto stops = Requests("0xBC");
    EXPECT_EQ(stops.back()["data"], "02000200") << "the device is stopped";
  }
}

TEST_F(ContinuousTest, AnUnpluggedDeviceEndsTheStreamWithoutHanging) {
  SequenceBench();
  double hz = 20000;
  ASSERT_EQ(StartClocked(0, hz, 2048, 2), 0u);
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return !r.samples.empty(); }));
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  // The unplug must end the stream by itself within 5 s.
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.ends > 0; }, 5s));
  // Both workers have ended by themselves; the slot answers as a device that is gone.
  EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_DEVICE_REMOVED);
  ExpectSequence(Recorder::Instance().samples);
  // Closing the removed device still succeeds.
  EXPECT_EQ(KAVRIX_CloseDevice(0), 0u);
}

TEST_F(ContinuousTest, EndAndDebugNeedAnAcquisition) {
  SequenceBench({{"instant", true}});
  std::uint32_t status = 5, blanks = 0, accessing = 0, got = 0;
  EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), ERROR_HANDLE_EOF);
  EXPECT_EQ(status, 5u) << "untouched";
  EXPECT_EQ(ADC_BulkContinuousDebug(0, &blanks, &accessing, &got), ERROR_HANDLE_EOF);
  // Slot 1 has no analog input, which gives a different error from no acquisition.
  EXPECT_EQ(ADC_BulkContinuousEnd(1, &status), ERROR_BAD_TOKEN_TYPE);
  ASSERT_EQ(Start(0, 512, 3), 0u);
  ASSERT_EQ(ADC_BulkContinuousDebug(0, &blanks, &accessing, &got), 0u);
  // At least the three base buffers asked for exist.
  EXPECT_GE(blanks + accessing + got, 3u);
  // The VB name ends the acquisition the same way and sets the status to 0.
  EXPECT_EQ(VBADC_BulkContinuousEnd(0, &status), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(ADC_BulkContinuousEnd(0, &status), ERROR_HANDLE_EOF) << "a second end";
}

TEST_F(ContinuousTest, OneAcquisitionAtATime) {
  SequenceBench({{"pipe_timeout_ms", 3000}});
  // A bulk acquisition that still has bytes left: nothing starts its conversions.
  std::vector<std::uint16_t> buf(1024);
  ASSERT_EQ(ADC_BulkAcquire(0, 2048, buf.data()), 0u);
  EXPECT_EQ(Start(0, 512), ERROR_TOO_MANY_OPEN_FILES);
  ASSERT_EQ(ADC_BulkAbort(0), 0u);
  // The abort ends the bulk worker with ERROR_OPERATION_ABORTED; the finished worker stays on the
  // slot until the next start frees it.
  EXPECT_EQ(WaitForBulkEnd(0), ERROR_OPERATION_ABORTED);
  // Finished: the start frees its worker.
  ASSERT_EQ(Start(0, 512), 0u);
  std::uint32_t left = 0;
  EXPECT_EQ(ADC_BulkPoll(0, &left), ERROR_FILE_NOT_FOUND) << "the finished bulk worker is gone";
  // While continuous acquisition runs, a second start, a bulk acquire, an immediate read and a
  // ring start are all refused with the same code.
  EXPECT_EQ(Start(0, 512), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(ADC_BulkAcquire(0, 2048, buf.data()), ERROR_TOO_MANY_OPEN_FILES);
  std::uint16_t count = 0;
  EXPECT_EQ(ADC_GetImmediate(0, 0, &count), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(ADC_BulkContinuousRingStart(0, 8192, 0), ERROR_TOO_MANY_OPEN_FILES);
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  EXPECT_EQ(ADC_GetImmediate(0, 0, &count), 0u) << "idle again after the end";
}

TEST_F(ContinuousTest, TheDeviceFifoLosesConversionsTheHostDidNotFetch) {
  // Started by hand and never read: the device FIFO fills, and what found it full is
  // counted, so that data lost for a slow host shows.
  SequenceBench({{"fifo_samples", 1000}});
  // Value 100 and index 10 divide 10 MHz by 1000, so the 300 ms sleep converts about 3000 samples.
  ASSERT_EQ(GenericVendorWrite(0, 0xC5, 100, 10, 0, nullptr), 0u);  // 10 MHz / 1000
  EXPECT_TRUE(Running());
  std::this_thread::sleep_for(300ms);
  std::uint8_t stop[4] = {0x02, 0x00, 0x02, 0x00};
  ASSERT_EQ(GenericVendorWrite(0, 0xBC, 0, 0, sizeof stop, stop), 0u);
  EXPECT_FALSE(Running());
  std::uint8_t held[4] = {};
  std::uint32_t size = sizeof held;
  ASSERT_EQ(GenericVendorRead(0, 0xBC, 0, 0, &size, held), 0u);
  EXPECT_EQ(held[0] | held[1] << 8, 2000) << "a full FIFO: 1000 samples";
  const std::uint64_t converted = Converted();
  EXPECT_GE(converted, 2500u);
  // Every conversion after the first 1000 found the FIFO full, so the overflow count equals the
  // converted count minus 1000.
  EXPECT_EQ(Overflows(), converted - 1000);
}

}  // namespace
}  // namespace kavrix::test
