// Frames on the digital stream: how they are cut into bulk transfers, what arrives, and
// how short or failed transfers end a frame, on both driver paths.
#include <numeric>

#include "StreamTestSupport.h"

namespace kavrix::test {
namespace {

struct FrameCase {
  std::uint32_t points;
  std::vector<std::uint32_t> transfers;  // bytes asked of each bulk transfer
};

const FrameCase kFrames[] = {
    {1, {2}},
    {kDefaultBlock, {2 * kDefaultBlock}},
    {kDefaultBlock + 1, {2 * kDefaultBlock, 2}},
    {100000, {63488, 63488, 63488, 9536}},
};

class StreamFrameTest : public StreamDeviceTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { Bench(kStreamPid, GetParam(), {{"dio_stream", {{"window_ms", 100}}}}); }
  // Read clock near the oscillator's slowest setting, so the device falls behind.
  void SlowReadClock() {
    double read = 1000, write = 0;
    ASSERT_EQ(DIO_StreamSetClocks(0, &read, &write), 0u);
  }
};

TEST_P(StreamFrameTest, WriteFramesAreCutIntoBlocksAndArriveWhole) {
  ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
  for (const auto& c : kFrames) {
    std::vector<std::uint16_t> points(c.points);
    for (std::uint32_t i = 0; i < c.points; ++i) points[i] = static_cast<std::uint16_t>(i * 7 + c.points);
    ASSERT_EQ(DIO_StreamOpen(0, 0), ERROR_TOO_MANY_OPEN_FILES);
    ASSERT_EQ(DIO_StreamClose(0), 0u);
    ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);  // the device starts a fresh write stream
    ClearLog();
    std::uint32_t bytes = 0xDEAD;
    ASSERT_EQ(DIO_StreamFrame(0, c.points, points.data(), &bytes), 0u) << c.points;
    EXPECT_EQ(bytes, 2 * c.points);
    EXPECT_EQ(BulkLengths(), c.transfers) << c.points;
    for (auto& e : Log("bulk")) EXPECT_EQ(e["ep"], "0x02");
    const Json s = State(0)["dio_stream"];
    EXPECT_EQ(s["written_points"], c.points);
    EXPECT_EQ(s["written_checksum"], Checksum(points)) << "points lost or reordered";
  }
}

TEST_P(StreamFrameTest, ReadFramesDeliverThePatternInOrder) {
  ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
  std::uint32_t next = 0;  // the device's counter runs on across frames
  for (const auto& c : kFrames) {
    ClearLog();
    std::vector<std::uint16_t> points(c.points, 0xEEEE);
    std::uint32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(0, c.points, points.data(), &bytes), 0u) << c.points;
    EXPECT_EQ(bytes, 2 * c.points);
    EXPECT_EQ(BulkLengths(), c.transfers) << c.points;
    for (auto& e : Log("bulk")) EXPECT_EQ(e["ep"], "0x86");
    for (std::uint32_t i = 0; i < c.points; ++i)
      ASSERT_EQ(points[i], static_cast<std::uint16_t>(next + i)) << "frame " << c.points << " point " << i;
    next += c.points;
  }
}

TEST_P(StreamFrameTest, ShortBlockInsideAFrameEndsItWithEof) {
  ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
  SlowReadClock();
  std::vector<std::uint16_t> points(kDefaultBlock + 1);
  std::uint32_t bytes = 0;
  EXPECT_EQ(DIO_StreamFrame(0, kDefaultBlock + 1, points.data(), &bytes), ERROR_HANDLE_EOF);
  ASSERT_EQ(BulkLengths(), std::vector<std::uint32_t>{2 * kDefaultBlock}) << "the frame stops at the short block";
  EXPECT_GT(bytes, 0u);
  EXPECT_LT(bytes, 2 * kDefaultBlock);
  EXPECT_EQ(bytes, BulkMoved());
}

TEST_P(StreamFrameTest, ShortLastTransferIsNoError) {
  ASSERT_EQ(DIO_StreamOpen(0, 1), 0u);
  SlowReadClock();
  std::vector<std::uint16_t> points(1000);
  std::uint32_t bytes = 0;
  EXPECT_EQ(DIO_StreamFrame(0, 1000, points.data(), &bytes), 0u);
  EXPECT_LT(bytes, 2000u);
  EXPECT_EQ(bytes, BulkMoved());
  for (std::uint32_t i = 0; i < bytes / 2; ++i) ASSERT_EQ(points[i], i);
}

TEST_P(StreamFrameTest, FailedTransfersEndTheFrameButNotTheStream) {
  ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
  std::vector<std::uint16_t> points(kDefaultBlock + 1, 0x1234);
  std::uint32_t bytes = 0xDEAD;
  // A failed full block reads as the end of the stream, whatever the pipe said.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  EXPECT_EQ(DIO_StreamFrame(0, kDefaultBlock + 1, points.data(), &bytes), ERROR_HANDLE_EOF);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(BulkLengths().size(), 1u);
  // A failed last transfer is returned as the transport reports it.
  ClearLog();
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  EXPECT_EQ(DIO_StreamFrame(0, 10, points.data(), &bytes), 31u);
  EXPECT_EQ(bytes, 0u);
  // The stream stays open.
  EXPECT_EQ(DIO_StreamFrame(0, 10, points.data(), &bytes), 0u);
  EXPECT_EQ(bytes, 20u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StreamFrameTest, ::testing::Values("winusb", "legacy"));

}  // namespace
}  // namespace kavrix::test
