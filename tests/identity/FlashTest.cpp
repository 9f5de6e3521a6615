// The 2 MiB flash of the devices that have one: word-addressed chunks of 4096 bytes,
// sector erase, and the bits a write can only clear.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class FlashTest : public SimTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Slot 0 (0x8070) has flash and slot 1 (0x8001) has none. FlashRequests keeps the 0xB5 transfers
  // (reads and writes) and the 0xFC erases.
  void SetUp() override { LoadBench({DeviceJson(0x8070, GetParam()), DeviceJson(0x8001, GetParam())}); }
  static std::vector<Json> FlashRequests() {
    std::vector<Json> out;
    for (auto& e : Log("control"))
      if (e["request"] == "0xB5" || e["request"] == "0xFC") out.push_back(e);
    return out;
  }
};

TEST_P(FlashTest, ReadsInWordAddressedChunksAndReportsTheLastChunk) {
  std::vector<std::uint8_t> data(10000);
  std::uint32_t size = 10000;
  // Byte address 0x10000 is word 0x8000, and each 4096-byte chunk covers 0x800 words, giving
  // 0x8000, 0x8800, 0x9000; 10000 = 4096 + 4096 + 1808.
  ASSERT_EQ(KAVRIX_FlashRead(0, 0x10000, &size, data.data()), 0u);
  EXPECT_EQ(size, 1808u) << "the byte count of the last chunk";
  auto reqs = FlashRequests();
  ASSERT_EQ(reqs.size(), 3u);
  const char* values[] = {"0x8000", "0x8800", "0x9000"};
  const int lengths[] = {4096, 4096, 1808};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i]["type"], "0xC0");
    EXPECT_EQ(reqs[i]["value"], values[i]);
    // The index carries the bits of the word address above the 16 bits in the value, here 0.
    EXPECT_EQ(reqs[i]["index"], "0x0000");
    EXPECT_EQ(reqs[i]["length"], lengths[i]);
  }
  EXPECT_EQ(data[0], 0xFF) << "fresh flash is erased";
}

TEST_P(FlashTest, WritesAtHighAddressesAndRoundsOddSizesDown) {
  const std::uint8_t data[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  // Byte address 0x123456 is word 0x91A2B: the low 16 bits go in the value (0x1A2B) and the rest
  // in the index (0x0009). Five bytes round down to four.
  ASSERT_EQ(KAVRIX_FlashWrite(0, 0x123456, 5, const_cast<std::uint8_t*>(data)), 0u);
  auto reqs = FlashRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["type"], "0x40");
  EXPECT_EQ(reqs[0]["value"], "0x1A2B");
  EXPECT_EQ(reqs[0]["index"], "0x0009");
  EXPECT_EQ(reqs[0]["data"], "12345678");

  std::uint8_t back[6];
  std::memset(back, 0, sizeof back);
  std::uint32_t size = 5;
  ASSERT_EQ(KAVRIX_FlashRead(0, 0x123456, &size, back), 0u);
  EXPECT_EQ(size, 4u) << "rounded down in the caller's variable too";
  EXPECT_EQ(HexOf(back, 6), "123456780000");
}

TEST_P(FlashTest, LongWriteIsChunkedAndReadsBackWhole) {
  std::vector<std::uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  ASSERT_EQ(KAVRIX_FlashWrite(0, 0x30000, 10000, data.data()), 0u);
  auto reqs = FlashRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["value"], "0x8000");
  // 0x30000 is word 0x18000, so the first chunk goes with index 1 and value 0x8000.
  EXPECT_EQ(reqs[0]["index"], "0x0001");
  EXPECT_EQ(reqs[2]["value"], "0x9000");
  EXPECT_EQ(reqs[2]["length"], 1808);
  std::vector<std::uint8_t> back(10000);
  std::uint32_t size = 10000;
  ASSERT_EQ(KAVRIX_FlashRead(0, 0x30000, &size, back.data()), 0u);
  EXPECT_EQ(back, data);
}

TEST_P(FlashTest, ProgrammingClearsBitsOnlyUntilTheSectorIsErased) {
  std::uint8_t first[2] = {0xF0, 0x0F}, second[2] = {0x3C, 0xFF};
  ASSERT_EQ(KAVRIX_FlashWrite(0, 0x20000, 2, first), 0u);
  ASSERT_EQ(KAVRIX_FlashWrite(0, 0x20000, 2, second), 0u);
  std::uint8_t back[2];
  std::uint32_t size = 2;
  ASSERT_EQ(KAVRIX_FlashRead(0, 0x20000, &size, back), 0u);
  // A write can only clear bits: 0xF0 AND 0x3C = 0x30, and 0x0F AND 0xFF = 0x0F.
  EXPECT_EQ(HexOf(back, 2), "300F");
  EXPECT_EQ(State(0)["flash"]["sectors"]["2"], "300F");

  ClearLog();
  // Sector 2 holds byte address 0x20000. The erase sends the sector number as the index with no
  // data, and the state then has no entry for that sector.
  ASSERT_EQ(KAVRIX_FlashEraseSector(0, 2), 0u);
  auto reqs = FlashRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["request"], "0xFC");
  EXPECT_EQ(reqs[0]["value"], "0x0000");
  EXPECT_EQ(reqs[0]["index"], "0x0002");
  EXPECT_EQ(reqs[0]["length"], 0);
  EXPECT_FALSE(State(0)["flash"]["sectors"].contains("2"));
  ASSERT_EQ(KAVRIX_FlashWrite(0, 0x20000, 2, second), 0u);
  ASSERT_EQ(KAVRIX_FlashRead(0, 0x20000, &size, back), 0u);
  EXPECT_EQ(HexOf(back, 2), "3CFF");
}

TEST_P(FlashTest, ChecksBeforeAnyFlashRequest) {
  struct Case {
    std::uint32_t index, start, size, error;
  };
  // Index 1 has no flash (ERROR_BAD_TOKEN_TYPE); 0x200000 is one past the last byte (ERROR_SEEK);
  // 0x1FFFFE + 4 and 0x200001 run past the 2 MiB (ERROR_BAD_LENGTH); index 7 is empty.
  const Case cases[] = {
      {1, 0, 2, ERROR_BAD_TOKEN_TYPE},          {0, 0x200000, 0, ERROR_SEEK},
      {0, 0x1FFFFE, 4, ERROR_BAD_LENGTH},       {0, 0, 0x200001, ERROR_BAD_LENGTH},
      {7, 0, 2, ERROR_FILE_NOT_FOUND},
  };
  std::vector<std::uint8_t> buf(8);
  for (const auto& c : cases) {
    std::uint32_t size = c.size;
    EXPECT_EQ(KAVRIX_FlashRead(c.index, c.start, &size, buf.data()), c.error) << c.start;
    EXPECT_EQ(size, c.size) << "not rounded or changed on a refusal";
    EXPECT_EQ(KAVRIX_FlashWrite(c.index, c.start, c.size, buf.data()), c.error) << c.start;
  }
  // Sectors run from 0 to 31, so 32 and -1 are refused before any request, and 31 is accepted.
  EXPECT_EQ(KAVRIX_FlashEraseSector(0, 32), ERROR_SEEK);
  EXPECT_EQ(KAVRIX_FlashEraseSector(0, -1), ERROR_SEEK);
  EXPECT_EQ(KAVRIX_FlashEraseSector(1, 0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(FlashRequests().empty());
  EXPECT_EQ(KAVRIX_FlashEraseSector(0, 31), 0u);
}

TEST_P(FlashTest, FailedChunkEndsTheRead) {
  if (std::string(GetParam()) == "legacy") KAVRIX_SKIP_THROUGH_NATIVE("the legacy driver");
  std::vector<std::uint8_t> data(10000);
  std::uint32_t size = 2;
  ASSERT_EQ(KAVRIX_FlashRead(0, 0, &size, data.data()), 0u);  // probed
  // After the 2-byte probe, one more transfer passes and the next meets the vanished device, so
  // the 10000-byte read gets one chunk through and fails on the second.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"unplug_after": 1})"), 0);
  ClearLog();
  size = 10000;
  // A failed read on the legacy path reports the system's code as it is.
  const bool legacy = std::string(GetParam()) == "legacy";
  EXPECT_EQ(KAVRIX_FlashRead(0, 0, &size, data.data()), legacy ? ERROR_DEVICE_NOT_CONNECTED : ERROR_DEVICE_REMOVED);
  EXPECT_EQ(FlashRequests().size(), 2u) << "one good chunk, one failed, no third";
}

// Every flash test runs on both the WinUSB and the legacy driver.
INSTANTIATE_TEST_SUITE_P(Drivers, FlashTest, ::testing::Values("winusb", "legacy"));

}  // namespace
}  // namespace kavrix::test
