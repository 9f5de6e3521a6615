// Streams of the devices whose frames the D/A worker sends: the checks, the flag bits
// of a frame, the cut into 8192-byte blocks, the pre-fill start, the clock, and closes
// that return only once every queued block has reached the device.
#include <cmath>
#include <future>
#include <limits>

#include "DacTest.h"

namespace kavrix::test {
namespace {

// Every test starts on the eight-output board whose frames the D/A worker sends, at slot 0.
class QueuedStreamTest : public DacTest {
 protected:
  void SetUp() override { Bench(kQueuedPid); }
  // Opens at hz and clears the log, so a test sees only what follows the open.
  void Open(double hz = 100000.0) {
    double clock = hz;
    ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
    ClearLog();
  }
  // Frames of `points` one-word points until `total` points are queued.
  static void Queue(std::size_t total, std::uint32_t points = 4096) {
    // Each frame's ramp starts where the points already queued end, so the values run on across
    // frames. For example, 5 * 4096 + 100 points go as five frames of 4,096 and one frame of 100.
    for (std::size_t done = 0; done < total;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(points, total - done));
      auto frame = Ramp(n, static_cast<std::uint16_t>(done));
      ASSERT_EQ(DACOutputFrame(0, n, frame.data()), 0u);
      done += n;
    }
  }
};

TEST_F(QueuedStreamTest, OpenSetsUpTheDeviceAndRefusesASecondOpen) {
  double clock = 1000000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  EXPECT_EQ(clock, 1000000.0);
  // 1 MHz is the 12 MHz clock divided by 12, sent as index 0x000C after the 0xB0 and 0xB1
  // requests.
  EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xB0/0x0080/0x0000", "0xB1/0x0000/0x0000", "0xB2/0x0000/0x000C"}));
  EXPECT_EQ(DACOutputOpen(0, &clock), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(DACOutputOpenNoClear(0, &clock), ERROR_TOO_MANY_OPEN_FILES);
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  ClearLog();
  // After the close the slot takes a new open, which sends the same three requests.
  ASSERT_EQ(DACOutputOpenNoClear(0, &clock), 0u) << "the same function under its second name";
  EXPECT_EQ(RequestTrail().size(), 3u);
  // The VB name answers busy too, because the stream is open again.
  ASSERT_EQ(VBDACOutputOpenNoClear(0, &clock), ERROR_TOO_MANY_OPEN_FILES);
}

TEST_F(QueuedStreamTest, ClockDivisorRoundsAndRefusesWhatSixteenBitsCannotHold) {
  struct Case {
    double hz;
    std::uint32_t code;
    const char* index;
    double obtained;
  };
  // The divisor is 12 MHz over the rate, rounded, and must lie in 1 to 65535. 7 MHz gives 1.71, so
  // the divisor is 2 and 6 MHz is obtained. 12 MHz / 65535.6 rounds to 65536 and 183 Hz gives
  // 65573.8, both too large. 30 MHz gives 0.4, which rounds to 0. A refused rate is left as it was
  // passed in.
  const Case cases[] = {
      {1000000.0, 0, "0x000C", 1000000.0},
      {7000000.0, 0, "0x0002", 6000000.0},
      {4800000.0, 0, "0x0002", 6000000.0},  // 2.5: ties to even
      {12000000.0 / 65535, 0, "0xFFFF", 12000000.0 / 65535},
      {12000000.0 / 65535.6, ERROR_INVALID_PARAMETER, nullptr, 12000000.0 / 65535.6},
      {183.0, ERROR_INVALID_PARAMETER, nullptr, 183.0},
      {30000000.0, ERROR_INVALID_PARAMETER, nullptr, 30000000.0},
      {0.0, ERROR_INVALID_PARAMETER, nullptr, 0.0},
      {-1000.0, ERROR_INVALID_PARAMETER, nullptr, -1000.0},
      {std::numeric_limits<double>::infinity(), ERROR_INVALID_PARAMETER, nullptr, std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    double clock = c.hz;
    ClearLog();
    // Setting the clock needs no open stream here.
    ASSERT_EQ(DACOutputSetClock(0, &clock), c.code);
    EXPECT_EQ(clock, c.obtained);
    if (c.index) EXPECT_EQ(RequestTrail(), (std::vector<std::string>{std::string("0xB2/0x0000/") + c.index}));
    else EXPECT_TRUE(Log("control").empty()) << "refused before anything is sent";
    clock = c.hz;
    ClearLog();
    // An open with a refused rate fails the same way and sends nothing; an open that succeeds is
    // closed for the next case.
    const std::uint32_t open = DACOutputOpen(0, &clock);
    EXPECT_EQ(open, c.code);
    if (c.code) {
      EXPECT_TRUE(Log("control").empty()) << "an open refused before anything is sent";
    }
    if (open == 0) {
      ASSERT_EQ(DACOutputClose(0, 0), 0u);
    }
  }
  double nan = std::nan("");
  EXPECT_EQ(DACOutputSetClock(0, &nan), ERROR_INVALID_PARAMETER);
}

TEST_F(QueuedStreamTest, FrameChecksInOrder) {
  std::uint16_t w[8] = {};
  // Before an open, every stream call finds no stream.
  EXPECT_EQ(DACOutputFrame(0, 1, w), ERROR_FILE_NOT_FOUND) << "before any open";
  EXPECT_EQ(DACOutputFrameRaw(0, 1, w), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DACOutputSetCount(0, 1), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DACOutputStart(0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DACOutputClose(0, 0), ERROR_FILE_NOT_FOUND);
  Open();
  // For both kinds of frame, zero points is an invalid parameter and 6401 is too many; a null
  // frame is an access error.
  EXPECT_EQ(DACOutputFrame(0, 0, w), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DACOutputFrame(0, 6401, w), ERROR_OUTOFMEMORY);
  EXPECT_EQ(DACOutputFrameRaw(0, 0, w), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DACOutputFrameRaw(0, 6401, w), ERROR_OUTOFMEMORY);
  EXPECT_EQ(DACOutputFrame(0, 1, nullptr), ERROR_NOACCESS);
  EXPECT_EQ(DACOutputSetCount(0, 0), ERROR_INVALID_PARAMETER);
  // The words per point run from 1 up to the eight outputs.
  EXPECT_EQ(DACOutputSetCount(0, 9), ERROR_OUTOFMEMORY);
  EXPECT_EQ(DACOutputSetCount(0, 8), 0u);
  EXPECT_EQ(DACOutputAbort(0xDEAD), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(DACOutputStatus(0xDEAD), ERROR_NOT_SUPPORTED);
  Bench(kImmediatePid);
  if (IsSkipped()) return;
  // On a board without a stream, the capability answer comes before the no-stream answer that the
  // queued board gave before its open.
  EXPECT_EQ(DACOutputFrame(0, 1, w), ERROR_BAD_TOKEN_TYPE);
  double clock = 1000.0;
  EXPECT_EQ(DACOutputOpen(0, &clock), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DACOutputStart(0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DACOutputSetInterlock(0, 1), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(QueuedStreamTest, FrameBuildsFlagBitsAndRawKeepsTheWords) {
  Open();
  ASSERT_EQ(DACOutputSetCount(0, 2), 0u);
  // Points have two words here. Frame clears each word's top four bits and sets 0x2000 on the last
  // word of each point. It also sets 0x4000 on the frame's last word, giving 0x0FFF, 0x2001,
  // 0x0002, 0x2003, 0x0004, 0x6005.
  std::uint16_t words[] = {0x1FFF, 0x0001, 0x0002, 0x0003, 0x0004, 0xF005};
  ASSERT_EQ(DACOutputFrame(0, 3, words), 0u);
  // The raw frame's one point of two words goes out as given: 0x1FFF and 0x0001.
  ASSERT_EQ(DACOutputFrameRaw(0, 1, words), 0u);
  // CloseNoEnd delivers the words without the end mark.
  ASSERT_EQ(DACOutputCloseNoEnd(0, 0), 0u);
  const Json out = Out();
  EXPECT_EQ(out["first_words"], (std::vector<int>{0x0FFF, 0x2001, 0x0002, 0x2003, 0x0004, 0x6005, 0x1FFF, 0x0001}));
  EXPECT_EQ(words[0], 0x1FFF) << "the caller's frame is not touched";
  EXPECT_EQ(out["end_received"], false) << "no end without the mark";
}

TEST_F(QueuedStreamTest, FramesAreCutIntoBlocksAndTheTailWaitsForTheClose) {
  Open();
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  // Each 3000-point frame is 6000 bytes, and whole 8192-byte blocks go out as they fill. No block
  // goes out after 6,000 bytes, one after 12,000 and two after 18,000. The last 1,616 bytes go out
  // only at the close.
  const auto frame = Ramp(3000);
  auto copy = frame;
  const std::size_t blocksAfter[] = {0, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(DACOutputFrame(0, 3000, copy.data()), 0u);
    // The worker sends what was queued; give it the time to show it has nothing more.
    ASSERT_TRUE(WaitUntil([&] { return BulkLengths("0x02").size() >= blocksAfter[i]; }));
    // The extra 20 ms gives time for a transfer that should not happen to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(BulkLengths("0x02").size(), blocksAfter[i]);
  }
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{8192, 8192, 1616}));
  const Json out = Out();
  EXPECT_EQ(out["words_received"], 9000);
  // The last word carries the point-end 0x2000, frame-end 0x4000 and end-mark 0x8000 bits over the
  // low 12 bits of 2999.
  EXPECT_EQ(out["last_word"], 0x4000 | 0x2000 | 0x8000 | (2999 & 0xFFF));
  EXPECT_EQ(out["end_received"], true);
}

TEST_F(QueuedStreamTest, CloseWithNothingQueuedSendsTheTerminator) {
  Open();
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  // With nothing queued, the close sends a single 2-byte word that carries only those three flag
  // bits, 0xE000.
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(Out()["first_words"], (std::vector<int>{0xE000}));
  Open();
  ASSERT_EQ(DACOutputCloseNoEnd(0, 0), 0u);
  EXPECT_TRUE(BulkLengths("0x02").empty()) << "no terminator without the end mark";
}

TEST_F(QueuedStreamTest, CloseReturnsOnlyAfterEveryBlockAndTheMarkedTail) {
  Open();
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  // 20,580 words is 41,160 bytes: five whole blocks and a 200-byte tail. That is fewer than the
  // 20-block pre-fill, so the worker never sends the start request 0xB0.
  Queue(5 * 4096 + 100);
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{8192, 8192, 8192, 8192, 8192, 200}));
  const Json out = Out();
  EXPECT_EQ(out["words_received"], 5 * 4096 + 100);
  EXPECT_EQ(out["last_word"].get<int>() & 0x8000, 0x8000);
  EXPECT_EQ(out["started"], false) << "a stream shorter than the pre-fill is not started by the worker";
  EXPECT_TRUE(Requests("0xB0").empty());

}

TEST_F(QueuedStreamTest, CloseMarksTheLastQueuedBlockWhenNothingIsPending) {
  // The device holds two blocks and its clock is held by the interlock, so the worker
  // waits on the pipe with the third block and the fourth stays queued.
  Bench(kQueuedPid, {{"analog_out", {{"fifo_words", 8192}, {"pipe_timeout_ms", 60000}}}});
  if (IsSkipped()) return;
  Open();
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  ASSERT_EQ(DACOutputSetInterlock(0, 1), 0u);
  ASSERT_EQ(DACOutputStart(0), 0u);
  Queue(4 * 4096);
  ASSERT_TRUE(WaitUntil([] { return Out()["words_received"] == 8192; }));
  // The close runs on its own thread, so the test can see it blocked before the clock is released.
  auto closed = std::async(std::launch::async, [] { return DACOutputClose(0, 0); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the close waits for the queue to go out";
  // Trigger 1 releases the interlock; the device then drains, and the worker delivers the rest.
  ASSERT_EQ(kavrix_sim_trigger(0, 1), 0) << "the interlock lets the clock run";
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(closed.get(), 0u);
  // With a block still queued at the close, the end mark goes on that block's last word instead of
  // on a terminator of its own.
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{8192, 8192, 8192, 8192})) << "no terminator block";
  const Json out = Out();
  EXPECT_EQ(out["last_word"].get<int>() & 0x8000, 0x8000);
  EXPECT_EQ(out["words_received"], 4 * 4096);
}

TEST_F(QueuedStreamTest, CloseNoEndNeverMarks) {
  Open();
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  // 8,202 words make two blocks and a 20-byte tail, which CloseNoEnd sends unmarked.
  Queue(2 * 4096 + 10);
  ASSERT_EQ(DACOutputCloseNoEnd(0, 0), 0u);
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{8192, 8192, 20}));
  EXPECT_EQ(Out()["end_received"], false);
}

TEST_F(QueuedStreamTest, WorkerStartsTheClockAfterTheTwentiethBlockAndPlaysEveryPoint) {
  // 100 kHz: the pre-fill lasts 0.8 s, time enough for a slow host to queue the tail.
  Open(100000.0);
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  // 98,427 points is more than the 81,920 of the pre-fill, so the worker has to start the clock
  // itself.
  const std::size_t total = 24 * 4096 + 123;
  for (std::size_t done = 0; done < total;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(4096, total - done));
    // done is cut to 16 bits here, which loses nothing after the 12-bit mask, because 65,536 is a
    // multiple of 4,096.
    auto frame = Ramp(n, static_cast<std::uint16_t>(done));
    const std::uint32_t r = DACOutputFrame(0, n, frame.data());
    // ERROR_NOT_READY queues nothing, so the same frame is retried without advancing done.
    if (r == ERROR_NOT_READY) continue;  // the queue is full: try again
    ASSERT_EQ(r, 0u);
    done += n;
  }
  ASSERT_TRUE(WaitUntil([] { return !Requests("0xB0").empty(); }));
  std::size_t before = 0;
  // Counts the bulk transfers logged before the first 0xB0 request.
  for (const auto& e : Log()) {
    if (e["kind"] == "bulk") ++before;
    if (e["kind"] == "control" && e["request"] == "0xB0") break;
  }
  EXPECT_EQ(before, 20u) << "the start follows the 163,840 bytes of the pre-fill";
  // The worker has already started the clock, so an explicit start finds it started.
  EXPECT_EQ(DACOutputStart(0), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  ASSERT_TRUE(WaitUntil([] { return Out()["end_played"] == true; }));
  const Json out = Out();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < total; ++i) sum += i & 0xFFF;
  EXPECT_EQ(out["points"], total);
  // The device's checksum is compared modulo 2^32.
  EXPECT_EQ(out["checksum"], sum & 0xFFFFFFFF);
  EXPECT_EQ(out["underruns"], 0);
}

TEST_F(QueuedStreamTest, AClockThatRunsDryBeforeTheEndIsAnUnderrun) {
  Open(1000000.0);
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  ASSERT_EQ(DACOutputStart(0), 0u);  // before any data: the output waits for its first point
  Queue(4096);
  ASSERT_TRUE(WaitUntil([] { return Out()["points"] == 4096; }));
  // After 4,096 points at 1 MHz the output runs dry with no end mark, which counts as one
  // underrun.
  ASSERT_TRUE(WaitUntil([] { return Out()["underruns"] == 1; })) << "the last block played, no end mark yet";
  Queue(100);
  // The end mark on the last 100 points lets the output stop without another underrun.
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  ASSERT_TRUE(WaitUntil([] { return Out()["end_played"] == true; }));
  const Json out = Out();
  EXPECT_EQ(out["points"], 4196);
  EXPECT_EQ(out["underruns"], 1) << "one dry spell, and none after the end";
}

TEST_F(QueuedStreamTest, StartAndInterlockRequests) {
  Open();
  // Each interlock setting and the start go out as 0xB0 requests with different values; the second
  // start is refused.
  ASSERT_EQ(DACOutputSetInterlock(0, 7), 0u);
  ASSERT_EQ(DACOutputSetInterlock(0, 0), 0u);
  ASSERT_EQ(DACOutputStart(0), 0u);
  EXPECT_EQ(DACOutputStart(0), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xB0/0x0020/0x0000", "0xB0/0x0000/0x0000", "0xB0/0x0001/0x0000"}));
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  Open();
  // The close clears the started state, so a start after a new open is accepted.
  EXPECT_EQ(DACOutputStart(0), 0u) << "the close ends the started state";
}

TEST_F(QueuedStreamTest, FullQueueRefusesWithoutQueuing) {
  // A device FIFO of two blocks at a slow clock: the worker soon waits on the pipe and
  // the frames pile up in the queue.
  Bench(kQueuedPid, {{"analog_out", {{"fifo_words", 8192}, {"pipe_timeout_ms", 60000}}}});
  if (IsSkipped()) return;
  // The clock is not started here, so playback begins only at the explicit start below.
  Open(100000.0);
  ASSERT_EQ(DACOutputSetCount(0, 1), 0u);
  Queue(3 * 4096);
  ASSERT_TRUE(WaitUntil([] { return Out()["words_received"] == 8192; })) << "the device holds two blocks";
  std::size_t accepted = 3;
  std::uint32_t r = 0;
  // Up to 60 frames are offered, stopping at the first one refused.
  for (int i = 0; i < 60 && r == 0; ++i) {
    auto frame = Ramp(4096, static_cast<std::uint16_t>(accepted * 4096));
    r = DACOutputFrame(0, 4096, frame.data());
    if (r == 0) ++accepted;
  }
  ASSERT_EQ(r, ERROR_NOT_READY);
  // At least 35: the 33 that the queue holds plus the two blocks that the device holds.
  EXPECT_GE(accepted, 33u + 2u) << "33 blocks queued besides those the device (and the worker) hold";
  auto frame = Ramp(1);
  // A one-point raw frame is refused too while the queue is full.
  EXPECT_EQ(DACOutputFrameRaw(0, 1, frame.data()), ERROR_NOT_READY);
  ASSERT_EQ(DACOutputStart(0), 0u);
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  ASSERT_TRUE(WaitUntil([] { return Out()["end_played"] == true; }));
  const Json out = Out();
  // Only accepted frames played, and every word the device received came from them.
  EXPECT_EQ(out["points"], accepted * 4096) << "the refused frames added nothing";
  EXPECT_EQ(out["words_received"], accepted * 4096);
}

TEST_F(QueuedStreamTest, ProcessWritesPiecesThenStarts) {
  std::vector<std::uint16_t> samples(40000, 0x2123);
  double clock = 1000000.0;
  // 40,000 one-word samples (80,000 bytes) go out as two 31,744-byte pieces and a 16,512-byte
  // rest. They follow the open's three requests and come before the start request 0xB0/0x0001.
  ASSERT_EQ(DACOutputProcess(0, &clock, 40000, samples.data()), 0u);
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{31744, 31744, 16512}));
  EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xB0/0x0080/0x0000", "0xB1/0x0000/0x0000", "0xB2/0x0000/0x000C",
                                                      "0xB0/0x0001/0x0000"}));
  // Process leaves the flag bits as given, unlike Frame: 0x2123 keeps its 0x2000.
  EXPECT_EQ(Out()["first_words"][0], 0x2123) << "samples go out unchanged";
  EXPECT_EQ(DACOutputFrame(0, 1, samples.data()), ERROR_FILE_NOT_FOUND) << "no stream is left open";
  ClearLog();
  std::vector<std::uint16_t> big(0x20000);
  // 0x20000 samples (131,072) are refused as too many.
  EXPECT_EQ(DACOutputProcess(0, &clock, 0x20000, big.data()), ERROR_OUTOFMEMORY);
  EXPECT_EQ(DACOutputProcess(0, &clock, 10, nullptr), ERROR_NOACCESS);
  Open();
  // With a stream already open, Process refuses rather than opening its own.
  EXPECT_EQ(DACOutputProcess(0, &clock, 1, samples.data()), ERROR_TOO_MANY_OPEN_FILES);
}

}  // namespace
}  // namespace kavrix::test
