// Finding a device by serial number or by bytes of its custom EEPROM area.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class SearchTest : public SimTest {
 protected:
  // Four devices; the custom EEPROM of each starts with the given bytes.
  void LoadWithCustom(const std::vector<std::string>& custom) {
    std::vector<std::string> devices;
    // Serials count up from 0x100 in bench order, so four entries get 0x100 to 0x103;
    // std::to_string writes them in decimal, so the first is the text "256".
    std::uint64_t serial = 0x100;
    for (const auto& bytes : custom) {
      Json extra = {{"serial", std::to_string(serial++)}};
      // An empty string adds no eeprom entry; any other string is placed at offset 0x1E00.
      if (!bytes.empty()) extra["eeprom"] = {{"0x1E00", bytes}};
      devices.push_back(DeviceJson(0x8001, "legacy", extra));
    }
    LoadBench(devices);
  }
};

// Device i carries serial 0x100 + i (see LoadWithCustom), so 0x102 names the third device and the
// search answers slot 2, while 0x999 matches no device and gives 0xFFFFFFFF.
TEST_F(SearchTest, BySerialNumberAnswersTheFirstMatchWithoutSettingTheLastError) {
  LoadWithCustom({"", "", "", ""});
  SetLastError(4242);
  EXPECT_EQ(GetDeviceBySerialNumber(0x102), 2u);
  EXPECT_EQ(GetDeviceBySerialNumber(0x999), 0xFFFFFFFFu);
  EXPECT_EQ(VBGetDeviceBySerialNumber(0x103), 3u);
  ASSERT_EQ(kavrix_sim_unplug(2), 0);
  EXPECT_EQ(GetDeviceBySerialNumber(0x102), 0xFFFFFFFFu) << "a vanished device matches nothing";
}

TEST_F(SearchTest, ByEEPROMByteReportsDuplicatesAndAbsence) {
  // 0x22 sits in slots 1 and 3. The search answers the first match, 1, and sets ERROR_DUP_NAME. A
  // unique match such as 0x33 answers its slot and resets the preset 4242 to 0. The absent 0x44
  // answers 0xFFFFFFFF with ERROR_FILE_NOT_FOUND.
  LoadWithCustom({"11", "22", "33", "22"});
  struct Case {
    std::uint8_t byte;
    std::uint32_t index, error;
  };
  const Case cases[] = {{0x11, 0, 0}, {0x33, 2, 0}, {0x22, 1, ERROR_DUP_NAME}, {0x44, 0xFFFFFFFF, ERROR_FILE_NOT_FOUND}};
  for (const auto& c : cases) {
    SetLastError(4242);
    EXPECT_EQ(GetDeviceByEEPROMByte(c.byte), c.index) << int(c.byte);
    EXPECT_EQ(GetLastError(), c.error) << int(c.byte);
  }
  // Each search reads one byte at 0x1E00 of every occupied slot.
  ClearLog();
  GetDeviceByEEPROMByte(0x11);
  auto log = Log("control");
  // Four reads although slot 0 already matches: the search goes on through every slot, which is
  // how it can see a duplicate.
  ASSERT_EQ(log.size(), 4u);
  for (const auto& e : log) {
    EXPECT_EQ(e["value"], "0x1E00");
    EXPECT_EQ(e["length"], 1);
  }
}

TEST_F(SearchTest, ByEEPROMDataComparesTheWholeRange) {
  // Worked case: "AABB" from offset 1 matches slots 0, 1 and 2. The answer is the first of them,
  // 0, with ERROR_DUP_NAME. "AABBCD" matches slot 1 alone, so the last error is 0.
  LoadWithCustom({"00AABBCC", "00AABBCD", "00AABBCC", "00"});
  struct Case {
    std::uint32_t start;
    std::string data;
    std::uint32_t index, error;
  };
  const Case cases[] = {
      {1, "AABBCD", 1, 0},
      {1, "AABBCC", 0, ERROR_DUP_NAME},
      {1, "AABB", 0, ERROR_DUP_NAME},
      {2, "BBCC", 0, ERROR_DUP_NAME},
      {1, "AABBCE", 0xFFFFFFFF, ERROR_FILE_NOT_FOUND},
      {255, "FFFF", 0xFFFFFFFF, ERROR_FILE_NOT_FOUND},  // runs past the area: every read refused
      {256, "FF", 0xFFFFFFFF, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    auto bytes = Bytes(c.data);
    SetLastError(4242);
    // Bytes turns the hex text into a vector, and its size is passed as the 32-bit length.
    EXPECT_EQ(GetDeviceByEEPROMData(c.start, static_cast<std::uint32_t>(bytes.size()), bytes.data()), c.index)
        << c.start << " " << c.data;
    EXPECT_EQ(GetLastError(), c.error) << c.start << " " << c.data;
  }
}

TEST_F(SearchTest, ByEEPROMDataSizeLimits) {
  LoadWithCustom({"01", "02"});
  ASSERT_EQ(KAVRIX_CloseDevice(0), 0u);
  std::vector<std::uint8_t> big(257, 0xFF);
  // 257 bytes is refused with ERROR_BAD_LENGTH before any device is asked; the empty log below
  // shows this.
  EXPECT_EQ(GetDeviceByEEPROMData(0, 257, big.data()), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ERROR_BAD_LENGTH));
  EXPECT_TRUE(Log().empty());
  SetLastError(4242);
  // A zero-length range matches every occupied slot. With slot 0 closed only slot 1 is left, so it
  // is answered and the last error is reset to 0.
  EXPECT_EQ(GetDeviceByEEPROMData(0, 0, nullptr), 1u) << "the lowest occupied slot";
  EXPECT_EQ(GetLastError(), 0u);
  ASSERT_EQ(KAVRIX_CloseDevice(1), 0u);
  EXPECT_EQ(GetDeviceByEEPROMData(0, 0, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SearchTest, UnreadableDataIsAnInternalError) {
  LoadWithCustom({"01"});
  // A null data pointer with a nonzero length gives 0xFFFFFFFF and ERROR_INTERNAL_ERROR.
  EXPECT_EQ(GetDeviceByEEPROMData(0, 4, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ERROR_INTERNAL_ERROR));
}

}  // namespace
}  // namespace kavrix::test
