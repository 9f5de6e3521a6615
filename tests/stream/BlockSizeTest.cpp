// The streaming block size as the digital stream sees it: rounding, limits, and the
// frames it cuts.
#include "StreamTestSupport.h"

namespace kavrix::test {
namespace {

class BlockSizeTest : public StreamDeviceTest {
 protected:
  // Bulk transfer lengths of one write frame of `points`.
  std::vector<std::uint32_t> Split(std::uint32_t points) {
    std::vector<std::uint16_t> data(points, 0xA5A5);
    std::uint32_t bytes = 0;
    ClearLog();
    EXPECT_EQ(DIO_StreamFrame(0, points, data.data(), &bytes), 0u);
    EXPECT_EQ(bytes, 2 * points);
    return BulkLengths();
  }
};

TEST_F(BlockSizeTest, StreamDevicesRoundToWholePagesAndFramesFollow) {
  Bench(kStreamPid);
  ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
  const struct {
    std::uint32_t asked, stored;
  } cases[] = {{1, 256}, {256, 256}, {1000, 1024}, {1024, 1024}, {1025, 1280}};
  for (const auto& c : cases) {
    ASSERT_EQ(KAVRIX_SetStreamingBlockSize(0, c.asked), 0u) << c.asked;
    EXPECT_EQ(Split(c.stored), std::vector<std::uint32_t>{2 * c.stored}) << c.asked;
    EXPECT_EQ(Split(c.stored + 1), (std::vector<std::uint32_t>{2 * c.stored, 2})) << c.asked;
  }
  // Refused sizes leave the last one in place.
  for (std::uint32_t bad : {0u, 0x1F00001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, bad), ERROR_INVALID_PARAMETER) << bad;
    EXPECT_EQ(Split(1281), (std::vector<std::uint32_t>{2560, 2})) << bad;
  }
  EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, 0x1F00000), 0u);
  EXPECT_EQ(Split(100000), std::vector<std::uint32_t>{200000});
  EXPECT_TRUE(Log("control").empty()) << "the block size is the host's own";
}

TEST_F(BlockSizeTest, WhoMaySetIt) {
  for (std::uint32_t pid : {0x8040u /* bulk A/D */, kStreamPid}) {
    Bench(pid);
    EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, 1025), 0u) << pid;
    EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, 0), ERROR_INVALID_PARAMETER) << pid;
  }
  Bench(kPlainPid);
  EXPECT_EQ(KAVRIX_SetStreamingBlockSize(0, 1024), ERROR_BAD_TOKEN_TYPE);
}

}  // namespace
}  // namespace kavrix::test
