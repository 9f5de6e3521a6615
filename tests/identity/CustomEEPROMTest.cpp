// The application's 256-byte area of the device EEPROM.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

// Every test runs against one device with product ID 0x8001 on the driver named by the parameter,
// with its custom area seeded under the key "0x1E00" so each read-back byte equals its offset:
// offset 250 reads FA, offset 255 reads FF.
class CustomEEPROMTest : public SimTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    std::string custom;
    for (int i = 0; i < 256; ++i) custom += HexOf(&i, 1);  // byte i holds i
    LoadBench({DeviceJson(0x8001, GetParam(), {{"eeprom", {{"0x1E00", custom}}}})});
  }
};

TEST_P(CustomEEPROMTest, ReadsUpToTheEndOfTheArea) {
  std::uint8_t buf[8] = {};
  std::uint32_t size = 6;
  // Six bytes from offset 250 end exactly at 256, the last byte of the area, so the read succeeds
  // whole; the request's value is 0x1E00 plus the start, 0x1E00 + 250 = 0x1EFA.
  ASSERT_EQ(CustomEEPROMRead(0, 250, &size, buf), 0u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(HexOf(buf, 6), "FAFBFCFDFEFF");
  auto log = Log("control");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["request"], "0xA2");
  EXPECT_EQ(log.back()["value"], "0x1EFA");
  EXPECT_EQ(log.back()["length"], 6);
}

TEST_P(CustomEEPROMTest, RangeChecksComeFirstAndSendNothing) {
  struct Case {
    std::uint32_t index, start, size, error;
  };
  // The start is checked before the size and before the device: 250+7 = 257 is too long, a start
  // of 256 is past the end even with nothing to read, and index 9 with start 300 gets ERROR_SEEK,
  // not the ERROR_FILE_NOT_FOUND it gets with a valid start.
  const Case cases[] = {
      {0, 250, 7, ERROR_BAD_LENGTH}, {0, 256, 0, ERROR_SEEK}, {0, 0, 257, ERROR_BAD_LENGTH},
      {0, 0xFFFFFFFF, 1, ERROR_SEEK}, {9, 300, 1, ERROR_SEEK},  // the address before the index
      {9, 0, 1, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    std::uint8_t buf[300] = {};
    std::uint32_t size = c.size;
    EXPECT_EQ(CustomEEPROMRead(c.index, c.start, &size, buf), c.error) << c.start << "+" << c.size;
    // A refused read leaves the caller's size as it was given.
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(CustomEEPROMWrite(c.index, c.start, c.size, buf), c.error) << c.start << "+" << c.size;
  }
  EXPECT_TRUE(Log().empty()) << "not even a probe";
}

// 70 bytes from offset 10 go as 32 + 32 + 6, each chunk addressed at 0x1E00 plus its own offset:
// 0x1E0A, 0x1E2A, 0x1E4A.
TEST_P(CustomEEPROMTest, WritesInChunksOf32) {
  std::vector<std::uint8_t> data(70);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xC0 + i);
  ASSERT_EQ(CustomEEPROMWrite(0, 10, 70, data.data()), 0u);
  std::vector<Json> writes;
  for (auto& e : Log("control"))
    if (e["request"] == "0xA2") writes.push_back(e);
  ASSERT_EQ(writes.size(), 3u);
  const char* values[] = {"0x1E0A", "0x1E2A", "0x1E4A"};
  const int lengths[] = {32, 32, 6};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writes[i]["type"], "0x40");
    EXPECT_EQ(writes[i]["value"], values[i]);
    EXPECT_EQ(writes[i]["length"], lengths[i]);
    EXPECT_EQ(writes[i]["data"], HexOf(data.data() + 32 * i, lengths[i]));
  }
  // The state holds the area as hex, two characters per byte: offset 10 starts at character 20 and
  // 70 bytes take 140 characters, so byte 9 sits at 18 and byte 80 (0x50) at 160.
  const std::string custom = State(0)["eeprom_custom"];
  EXPECT_EQ(custom.substr(20, 140), HexOf(data.data(), 70));
  EXPECT_EQ(custom.substr(18, 2), "09") << "the byte before is untouched";
  EXPECT_EQ(custom.substr(160, 2), "50") << "the byte after is untouched";
}

TEST_P(CustomEEPROMTest, EmptyWriteSendsOneEmptyRequest) {
  // This write happens before ClearLog, so the log checked below holds only what the zero-length
  // write sends.
  ASSERT_EQ(CustomEEPROMWrite(0, 256 - 32, 32, std::vector<std::uint8_t>(32, 1).data()), 0u);
  ClearLog();
  ASSERT_EQ(CustomEEPROMWrite(0, 5, 0, nullptr), 0u);
  auto log = Log("control");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["value"], "0x1E05");
  EXPECT_EQ(log[0]["length"], 0);
}

TEST_P(CustomEEPROMTest, FailedChunkStopsTheWriteAndEarlierChunksStay) {
  std::uint8_t probe[1];
  std::uint32_t one = 1;
  ASSERT_EQ(CustomEEPROMRead(0, 0, &one, probe), 0u);  // probed
  // One transfer passes and the next finds the device gone; the probe above is made first so the
  // passing transfer is the first 32-byte chunk.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"unplug_after": 1})"), 0);
  std::vector<std::uint8_t> data(100, 0x5A);
  EXPECT_EQ(CustomEEPROMWrite(0, 0, 100, data.data()), ERROR_DEVICE_REMOVED);
  const std::string custom = State(0)["eeprom_custom"];
  EXPECT_EQ(custom.substr(0, 64), HexOf(data.data(), 32)) << "the first chunk stays written";
  // Byte 32 still holds its seeded value 0x20.
  EXPECT_EQ(custom.substr(64, 2), "20") << "the second chunk never arrived";
}

TEST_P(CustomEEPROMTest, UnreachableCallerMemoryIsNoAccess) {
  std::uint32_t size = 4;
  // A null buffer and a null size pointer both give ERROR_NOACCESS.
  EXPECT_EQ(CustomEEPROMRead(0, 0, &size, nullptr), ERROR_NOACCESS);
  EXPECT_EQ(CustomEEPROMRead(0, 0, nullptr, &size), ERROR_NOACCESS);
  EXPECT_EQ(CustomEEPROMWrite(0, 0, 4, nullptr), ERROR_NOACCESS);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CustomEEPROMTest, ::testing::Values("winusb", "legacy"));

}  // namespace
}  // namespace kavrix::test
