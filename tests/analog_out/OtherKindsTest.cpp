// Streams of the two kinds without a worker: words straight to pipe 0x06 at the device
// tick rate, and words on the digital stream at its write clock.
#include <atomic>
#include <thread>

#include "DacTest.h"

namespace kavrix::test {
namespace {

// Every test here starts on a probed sixteen-output board at slot 0.
class SlowWaveTest : public DacTest {
 protected:
  void SetUp() override { Bench(kSlowWavePid); }
};

TEST_F(SlowWaveTest, ClockIsTheTickRate) {
  struct Case {
    double hz;
    const char* value;
    double obtained;
  };
  // The obtained rate is a 12 MHz tick divided by a whole number. 1000 Hz divides evenly (divisor
  // 12,000). 7000 Hz gets divisor 1714, which yields 7001.17 Hz. 0 Hz stays 0.
  const Case cases[] = {{0.0, "0x0000", 0.0}, {1000.0, "0xD11F", 1000.0}, {7000.0, "0xF94D", 12000000.0 / 1714}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    double clock = c.hz;
    ClearLog();
    ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
    // Only an open sends 0xC7 first; the rate goes out as request 0x3C with index 0x8001, and
    // setting the clock alone sends just that request.
    EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xC7/0x0001/0x0000", std::string("0x3C/") + c.value + "/0x8001"}));
    EXPECT_DOUBLE_EQ(clock, c.obtained);
    clock = c.hz;
    ClearLog();
    ASSERT_EQ(DACOutputSetClock(0, &clock), 0u);
    EXPECT_EQ(RequestTrail(), (std::vector<std::string>{std::string("0x3C/") + c.value + "/0x8001"}));
    // Closing at the end of each case lets the next case's open succeed.
    ASSERT_EQ(DACOutputClose(0, 0), 0u);
  }
}

TEST_F(SlowWaveTest, FramesGoStraightToThePipeAndPlayAtTheTickRate) {
  double clock = 2000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  ClearLog();
  // The board has sixteen outputs, so a point of 17 words is refused.
  EXPECT_EQ(DACOutputSetCount(0, 17), ERROR_OUTOFMEMORY) << "at most one word per output";
  ASSERT_EQ(DACOutputSetCount(0, 2), 0u);
  auto words = Ramp(6, 0x0F0);
  words[5] |= 0xF000;
  // Three points of two words make six words, sent at once as one 12-byte transfer on pipe 0x06,
  // with no worker in between.
  ASSERT_EQ(DACOutputFrame(0, 3, words.data()), 0u);
  EXPECT_EQ(BulkLengths("0x06"), (std::vector<std::uint32_t>{12}));
  EXPECT_EQ(DACOutputStart(0), ERROR_BAD_TOKEN_TYPE) << "no explicit start on this kind";
  ClearLog();
  // The close neither flushes nor ends anything on the device: the words already sent go on
  // playing, as the wait below shows.
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  EXPECT_TRUE(Log().empty()) << "the close sends nothing";
  EXPECT_EQ(DACOutputFrame(0, 3, words.data()), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(WaitUntil([] { return Out()["points"] == 6; }));
  const Json out = Out();
  // The 0xF000 added to the last word comes through unchanged, and no point or frame bits are
  // added.
  EXPECT_EQ(out["first_words"][5], 0xF0F5) << "no flag bits built for this kind";
  EXPECT_EQ(out["clock_hz"], 2000.0);
  EXPECT_EQ(out["underruns"], 0);
}

TEST_F(SlowWaveTest, ProcessOpensWritesOneWordPerSampleAndCloses) {
  // A count set before any open finds no stream.
  ASSERT_EQ(DACOutputSetCount(0, 1), ERROR_FILE_NOT_FOUND);
  auto samples = Ramp(5);
  double clock = 1000.0;
  // Process does its own open, which sends the same two requests as an open at 1000 Hz. It then
  // writes the five samples as one word each (10 bytes) and closes.
  ASSERT_EQ(DACOutputProcess(0, &clock, 5, samples.data()), 0u);
  EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xC7/0x0001/0x0000", "0x3C/0xD11F/0x8001"}));
  EXPECT_EQ(BulkLengths("0x06"), (std::vector<std::uint32_t>{10}));
  EXPECT_EQ(DACOutputFrame(0, 1, samples.data()), ERROR_FILE_NOT_FOUND) << "closed again";
  // The words per point are back to the device's 16.
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  ClearLog();
  std::vector<std::uint16_t> frame(16);
  // A point is sixteen words again, so one point is a 32-byte transfer: the count of one that
  // Process used did not stay.
  ASSERT_EQ(DACOutputFrameRaw(0, 1, frame.data()), 0u);
  EXPECT_EQ(BulkLengths("0x06"), (std::vector<std::uint32_t>{32}));
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  ClearLog();
  // Null samples are refused with ERROR_NOACCESS, and the stream is still closed afterwards.
  EXPECT_EQ(DACOutputProcess(0, &clock, 5, nullptr), ERROR_NOACCESS);
  EXPECT_EQ(DACOutputFrame(0, 1, frame.data()), ERROR_FILE_NOT_FOUND) << "closed after a failed frame too";
}

// Every test here starts on the single-output board that plays through the digital stream.
class DigitalKindTest : public DacTest {
 protected:
  void SetUp() override { Bench(kDigitalPid); }
};

TEST_F(DigitalKindTest, OpenRunsOnTheDigitalStreamWithTheWriteClock) {
  double clock = 100000.0;
  // Open takes the digital stream for writing (0xBB), programs its oscillator (0xBD), and returns
  // the oscillator's rate rather than the 100 kHz that was asked for.
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  const auto trail = RequestTrail();
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0], "0xBB/0x0000/0x0000");
  const auto payload = Bytes(Requests("0xBD")[0]["data"].get<std::string>());
  ASSERT_EQ(payload.size(), 5u);
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(payload[3], 0);
  EXPECT_EQ(payload[4], 0);
  const Json dio = State(0)["dio_stream"];
  EXPECT_EQ(dio["mode"], "write");
  EXPECT_DOUBLE_EQ(dio["write_clock_hz"].get<double>(), clock) << "the clock is the oscillator's rate";
  EXPECT_NE(clock, 100000.0);
  EXPECT_NEAR(clock, 100000.0, 2000.0);
  // While the D/A stream holds the digital stream, neither the application nor a second D/A open
  // can take it. The single output allows only one word per point, and the interlock is not
  // supported here.
  EXPECT_EQ(DIO_StreamOpen(0, 0), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(DACOutputOpen(0, &clock), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(DACOutputSetCount(0, 2), ERROR_OUTOFMEMORY);
  EXPECT_EQ(DACOutputSetCount(0, 1), 0u);
  EXPECT_EQ(DACOutputSetInterlock(0, 1), ERROR_BAD_TOKEN_TYPE);
  ClearLog();
  // The close sends no request and releases the digital stream that the open took.
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND) << "the close ended the digital stream";
}

TEST_F(DigitalKindTest, FramesAreTheWordsUnchanged) {
  double clock = 100000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  ClearLog();
  std::vector<std::uint16_t> words = {0xF123, 0x0456, 0x0789};
  // Frame and raw frame both pass the words through untouched: three points make 6 bytes on pipe
  // 0x02, and one point makes 2 bytes.
  ASSERT_EQ(DACOutputFrame(0, 3, words.data()), 0u);
  ASSERT_EQ(DACOutputFrameRaw(0, 1, words.data()), 0u);
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{6, 2}));
  ASSERT_TRUE(WaitUntil([] { return Out()["points"] == 4; }));
  const Json out = Out();
  EXPECT_EQ(out["first_words"], (std::vector<int>{0xF123, 0x0456, 0x0789, 0xF123}));
  EXPECT_EQ(out["points"], 4);
  // The checksum adds only the low 12 bits, so 0xF123 counts as 0x123.
  EXPECT_EQ(out["checksum"], 0x123 + 0x456 + 0x789 + 0x123);
  EXPECT_EQ(State(0)["dio_stream"]["written_points"], 4) << "the digital stream carried them";
}

// A frame that fails closes the digital stream under the D/A stream; the close still
// ends the D/A stream, so that the next open is served, and leaves a digital stream that
// was opened since alone.
TEST_F(DigitalKindTest, AfterAFailedFrameTheCloseEndsTheDACStreamAndTheNextOpenWorks) {
  // Each case gives a fault for the simulator, the frame size, the answer the failed frame
  // returns, and whether the application opens its own reading stream before the close.
  struct Case {
    const char* name;
    const char* fault;  // armed before the frame
    std::uint32_t points;
    std::uint32_t frameResult;
    bool reopenForReading;  // the application opens the digital stream itself before the close
  } cases[] = {
      {"its one transfer fails", R"({"transfers": 1, "error": 31})", 2, ERROR_GEN_FAILURE, false},
      // 40,000 points go as a whole block of 31,744 and the rest: the rest fails.
      {"its last transfer fails", R"({"transfers": 1, "error": 31, "after": 1})", 40000, ERROR_GEN_FAILURE, false},
      // ... or the first whole block, which a frame reports as ended short.
      {"a whole block fails", R"({"transfers": 1, "error": 31})", 40000, ERROR_HANDLE_EOF, false},
      {"a read stream opened since", R"({"transfers": 1, "error": 31})", 2, ERROR_GEN_FAILURE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts on a fresh bench.
    Bench(kDigitalPid);
    double clock = 100000.0;
    ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
    // Armed after the open, the fault falls on the frame's transfers.
    ASSERT_EQ(kavrix_sim_fail(0, c.fault), 0);
    std::vector<std::uint16_t> frame = Ramp(c.points);
    std::uint16_t w[2] = {1, 2};
    EXPECT_EQ(DACOutputFrameRaw(0, c.points, frame.data()), c.frameResult);
    // After the failure the digital stream is gone, yet the D/A stream still holds the slot until
    // its close.
    EXPECT_EQ(DACOutputFrameRaw(0, 2, w), ERROR_FILE_NOT_FOUND) << "the digital stream is gone";
    EXPECT_EQ(DACOutputOpen(0, &clock), ERROR_TOO_MANY_OPEN_FILES) << "the D/A stream is open until its close";
    if (c.reopenForReading) {
      ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
    }
    ClearLog();
    // The close succeeds without sending anything, because the digital stream is already closed; a
    // second close then finds no stream.
    EXPECT_EQ(DACOutputClose(0, 0), 0u);
    EXPECT_TRUE(Log().empty()) << "the close sends nothing";
    EXPECT_EQ(DACOutputClose(0, 0), ERROR_FILE_NOT_FOUND) << "ended";
    if (c.reopenForReading) {
      // The reader's stream, opened after the failure, is not the D/A stream's to end: it still
      // blocks a D/A open, and it closes normally.
      EXPECT_EQ(DACOutputOpen(0, &clock), ERROR_TOO_MANY_OPEN_FILES) << "the digital stream serves the reader";
      EXPECT_EQ(DIO_StreamClose(0), 0u) << "the reader's stream was left open";
    }
    // The next stream opens on the device and plays.
    ClearLog();
    // The slot is free again: the open takes the digital stream for writing as usual, and three
    // words go out as 6 bytes.
    ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
    const auto trail = RequestTrail();
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail[0], "0xBB/0x0000/0x0000");
    EXPECT_EQ(State(0)["dio_stream"]["mode"], "write");
    std::uint16_t words[3] = {0x0123, 0x0456, 0x0789};
    ASSERT_EQ(DACOutputFrameRaw(0, 3, words), 0u);
    EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{6}));
    ASSERT_EQ(DACOutputClose(0, 0), 0u);
    EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND) << "the close ended its digital stream";
  }
}

TEST_F(DigitalKindTest, ACloseAfterTheApplicationClosedTheDigitalStreamEndsTheDACStream) {
  double clock = 100000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  // The application closes the digital stream under the open D/A stream; the D/A close still
  // succeeds and frees the slot for a new open.
  ASSERT_EQ(DIO_StreamClose(0), 0u);
  EXPECT_EQ(DACOutputClose(0, 0), 0u);
  EXPECT_EQ(DACOutputOpen(0, &clock), 0u);
  EXPECT_EQ(DACOutputClose(0, 0), 0u);
}

// Frames sent faster than the clock plays them wait for room in the device's FIFO: the
// words queued never exceed it, and every point plays, in order.
TEST_F(DigitalKindTest, FramesFasterThanTheClockWaitForRoomInTheFifo) {
  // The FIFO holds 4,096 words and the clock is 40 kHz. Three frames of 4,096 words, 12,288 in
  // all, cannot fit, so the last two frames must wait for playback to free room.
  Bench(kDigitalPid, {{"analog_out", {{"fifo_words", 4096}}}});
  double clock = 40000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  std::vector<std::uint16_t> words = Ramp(3 * 4096);
  // The flag is atomic because the loop below polls it while the sender thread sets it; the
  // results are read only after join.
  std::atomic<bool> sent{false};
  // Starting at ~0u, a frame that never ran cannot pass the checks for 0.
  std::uint32_t results[3] = {~0u, ~0u, ~0u};
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (int f = 0; f < 3; ++f) results[f] = DACOutputFrame(0, 4096, words.data() + f * 4096);
    sent = true;
  });
  std::int64_t most = 0;
  // While the frames go out, the device's queued words are sampled every millisecond, and the
  // highest value seen is kept.
  while (!sent) {
    most = std::max<std::int64_t>(most, Out()["words_queued"].get<std::int64_t>());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sender.join();
  // 8,192 words at 40 kHz take 0.2048 s; with 10% slack, the check below needs at least 0.184 s.
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  most = std::max<std::int64_t>(most, Out()["words_queued"].get<std::int64_t>());
  // The last 8,192 words found room only as the clock played the first ones.
  EXPECT_GE(waited, 0.9 * 8192 / clock);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_EQ(results[2], 0u);
  EXPECT_LE(most, 4096) << "the FIFO holds 4,096 words";
  EXPECT_GT(most, 0);
  ASSERT_TRUE(WaitUntil([] { return Out()["points"] == 3 * 4096; }));
  std::int64_t sum = 0;
  // The ramp already stays below 4096, so the mask changes nothing; the sum is three times 0 + 1 +
  // ... + 4095.
  for (std::uint16_t w : words) sum += w & 0x0FFF;
  EXPECT_EQ(Out()["checksum"], sum);
  EXPECT_EQ(Out()["words_received"], 3 * 4096);
}

TEST_F(DigitalKindTest, ProcessHandsTheWholeBufferToTheDigitalStream) {
  std::vector<std::uint16_t> samples = Ramp(3000);
  double clock = 500000.0;
  // 3000 samples go out as one 6000-byte transfer, and Process closes the digital stream that it
  // opened.
  ASSERT_EQ(DACOutputProcess(0, &clock, 3000, samples.data()), 0u);
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{6000}));
  EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND) << "closed again";
  // A zero count is refused with the digital stream's ERROR_INVALID_PARAMETER, and that stream is
  // closed afterwards too.
  EXPECT_EQ(DACOutputProcess(0, &clock, 0, samples.data()), ERROR_INVALID_PARAMETER) << "the digital stream's answer";
  EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND) << "closed after the refusal too";
}

TEST_F(DigitalKindTest, ProcessRefusesAnOpenDigitalStream) {
  ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
  double clock = 1000.0;
  std::uint16_t w[2] = {1, 2};
  // With the application's stream open, Process and Open both answer busy.
  EXPECT_EQ(DACOutputProcess(0, &clock, 2, w), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(DACOutputOpen(0, &clock), ERROR_TOO_MANY_OPEN_FILES);
}

}  // namespace
}  // namespace kavrix::test
