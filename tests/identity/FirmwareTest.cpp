// Firmware upload into devices waiting for it, by product ID from a list of HEX files,
// and the restart of a device's microcontroller.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

const std::string kDir = KAVRIX_FIXTURES "/firmware/";

class FirmwareTest : public SimTest {
 protected:
  // The loader requests (0xA0) a device received, as "value:data".
  static std::vector<std::string> LoaderWrites(int simId) {
    // Reads the control log, keeping only the 0xA0 requests sent to the given simulated device, in
    // the order they were sent.
    std::vector<std::string> out;
    for (auto& e : Log("control"))
      if (e["dev"] == simId && e["request"] == "0xA0")
        out.push_back(e["value"].get<std::string>() + ":" + e["data"].get<std::string>());
    return out;
  }
  static std::uint32_t Upload(const std::string& list) {
    // The last error is set to 4242 first, so a later read of 0 shows that the upload itself
    // cleared it.
    SetLastError(4242);
    return KAVRIX_UploadD15LoFirmwaresByPID(list.c_str());
  }
};

TEST_F(FirmwareTest, WaitingDeviceIsLoadedAndComesBackWithBit15Set) {
  LoadBench({DeviceJson(0x8001, "legacy"), DeviceJson(0x0040, "firmware", {{"serial", "0x77"}})});
  // GetDevices answers with one bit per occupied slot: 1 with only slot 0, and 3 once the loaded
  // device takes slot 1.
  EXPECT_EQ(GetDevices(), 1u) << "a waiting device is not in the table";
  ClearLog();
  // The list names 8040 while the waiting device reports 0x0040; they match on their low 15 bits,
  // and the return value is the number of devices loaded.
  ASSERT_EQ(Upload("8040=" + kDir + "small.hex"), 1u);
  EXPECT_EQ(GetLastError(), 0u);
  // Hold the CPU, load the data records in file order, start the CPU.
  const std::vector<std::string> expected = {"0xE600:01", "0x0000:02000603", "0x0100:AABBCC", "0xE600:00"};
  EXPECT_EQ(LoaderWrites(1), expected);
  for (auto& e : Log("control")) EXPECT_EQ(e["type"], "0x40");

  const Json loader = State(1)["loader"];
  // Seven bytes in all: four in the record at 0x0000 and three in the one at 0x0100.
  EXPECT_EQ(loader["loaded_bytes"], 7);
  EXPECT_EQ(loader["memory"], Json({{"0x0000", "02000603"}, {"0x0100", "AABBCC"}}));
  EXPECT_FALSE(State(1)["plugged"].get<bool>()) << "the waiting device has left";
  EXPECT_EQ(State(2)["pid"], "0x8040") << "it came back as sim id 2";

  EXPECT_EQ(GetDevices(), 3u) << "the loaded device is found by the next discovery";
  std::uint32_t pid = 0;
  ASSERT_EQ(QueryDeviceInfo(1, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(pid, 0x8040u);
  std::uint64_t serial = 0;
  ASSERT_EQ(GetDeviceSerialNumber(1, &serial), 0u);
  // The serial 0x77 was given to the waiting device, and the device that comes back reports it.
  EXPECT_EQ(serial, 0x77u) << "its EEPROM went with it";
}

TEST_F(FirmwareTest, ProductIdCountsByItsLow15Bits) {
  // Each of these IDs has 0x0040 in its low 15 bits, including the ones with higher bits set, so
  // each one loads the waiting device.
  for (const char* id : {"8040", "0040", "40", "FFFF8040", "1234567898040"}) {
    LoadBench({DeviceJson(0x0040, "firmware")});
    EXPECT_EQ(Upload(std::string(id) + "=" + kDir + "small.hex"), 1u) << id;
  }
  LoadBench({DeviceJson(0x0040, "firmware")});
  // 0x8041 matches no waiting device, so nothing is loaded, nothing is sent and the last error is
  // cleared.
  EXPECT_EQ(Upload("8041=" + kDir + "small.hex"), 0u);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(Log().empty()) << "a device without firmware in the list is left alone";
}

TEST_F(FirmwareTest, LaterLineForTheSameProductWins) {
  LoadBench({DeviceJson(0x0040, "firmware")});
  // Both lines match 0x0040, and only the second file, other.hex, is loaded.
  ASSERT_EQ(Upload("0040=" + kDir + "small.hex\r\n8040=" + kDir + "other.hex"), 1u);
  const std::vector<std::string> expected = {"0xE600:01", "0x0200:1122", "0xE600:00"};
  EXPECT_EQ(LoaderWrites(0), expected);
}

TEST_F(FirmwareTest, UnusableLinesAreIgnored) {
  LoadBench({DeviceJson(0x0040, "firmware"), DeviceJson(0x0041, "firmware"), DeviceJson(0x0042, "firmware"),
             DeviceJson(0x0043, "firmware")});
  // None of these lines yields a usable entry: a comment line, an empty line, a file that fails to
  // parse, a missing file, an ID that is not hex, a line without "=", and lines with an empty ID
  // or an empty path.
  const std::string list =
      "; comment line with 0043=" + kDir + "small.hex\n"
      "\n"
      "0040=" + kDir + "missing-colon.hex\r"  // one bad line: nothing for 0040
      "0041=" + kDir + "no-such-file.hex\r\n"
      "zz42=" + kDir + "small.hex\n"            // not a product ID
      "0042\n"                                   // no "="
      "=" + kDir + "small.hex\n"
      "0043=\n";
  EXPECT_EQ(Upload(list), 0u);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(FirmwareTest, OnlySixteenBitRecordAddressesCount) {
  LoadBench({DeviceJson(0x0040, "firmware")});
  ASSERT_EQ(Upload("0040=" + kDir + "extended.hex"), 1u);
  // Only 0x0010 and 0x0020 reach the device, and the upper part of the file's addresses plays no
  // part.
  const std::vector<std::string> expected = {"0xE600:01", "0x0010:5A", "0x0020:A5", "0xE600:00"};
  EXPECT_EQ(LoaderWrites(0), expected);
}

TEST_F(FirmwareTest, EveryWaitingDeviceOfAListedProductIsLoaded) {
  LoadBench({DeviceJson(0x0040, "firmware"), DeviceJson(0x0050, "firmware"), DeviceJson(0x0040, "firmware"),
             DeviceJson(0x8001, "winusb")});
  // The two 0x0040 devices and the 0x0050 device are loaded; the WinUSB device already has
  // firmware and is skipped, so after discovery four slots answer (0xF).
  ASSERT_EQ(Upload("0040=" + kDir + "small.hex\n0050=" + kDir + "other.hex\n"), 3u);
  EXPECT_EQ(GetDevices(), 0xFu);
}

TEST_F(FirmwareTest, BenchChoosesTheDriverTheLoadedDeviceComesBackOn) {
  LoadBench({DeviceJson(0x0070, "firmware", {{"reenumerate", "winusb"}})});
  ASSERT_EQ(Upload("0070=" + kDir + "small.hex"), 1u);
  ASSERT_EQ(GetDevices(), 1u);
  std::uint32_t pid = 0;
  ASSERT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(pid, 0x8070u);
  // A WinUSB device never answers the legacy firmware probe on Windows; through libusb
  // the probe reaches every device.
  EXPECT_EQ(KAVRIX_SaveStateAsDefaults(0) == 0, ThroughNativeBackend());
}

TEST_F(FirmwareTest, ACPUThatCannotBeHeldIsLeftAlone) {
  LoadBench({DeviceJson(0x0040, "firmware")});
  // The first transfer, the hold write to 0xE600, fails with code 31; the upload then loads
  // nothing and still returns with the last error cleared.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  EXPECT_EQ(Upload("0040=" + kDir + "small.hex"), 0u);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(Log("control").size(), 1u) << "nothing after the failed hold";
  EXPECT_EQ(State(0)["loader"]["loaded_bytes"], 0);
}

TEST_F(FirmwareTest, UnreadableListIsAnInternalError) {
  LoadBench({DeviceJson(0x0040, "firmware")});
  SetLastError(0);
  // A null list returns 0 loaded and sets the last error to ERROR_INTERNAL_ERROR, while an empty
  // list loads nothing and clears it.
  EXPECT_EQ(KAVRIX_UploadD15LoFirmwaresByPID(nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ERROR_INTERNAL_ERROR));
  EXPECT_EQ(Upload(""), 0u);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(FirmwareTest, UploadFirmwareIsNotSupported) { EXPECT_EQ(KAVRIX_UploadFirmware(), ERROR_NOT_SUPPORTED); }

class ResetChipTest : public FirmwareTest, public ::testing::WithParamInterface<const char*> {};

// The restart sends only the hold and release writes. The device leaves and returns under a new
// simulated ID with the same product ID, and the old slot stays unusable until ReloadDeviceLinks
// runs.
TEST_P(ResetChipTest, RestartedDeviceReenumeratesKeepingItsEEPROMAndFlash) {
  LoadBench({DeviceJson(0x8070, GetParam(), {{"serial", "0x1234"}})});
  std::uint8_t custom[3] = {7, 8, 9};
  ASSERT_EQ(CustomEEPROMWrite(0, 0, 3, custom), 0u);
  std::uint8_t word[2] = {0x12, 0x34};
  ASSERT_EQ(KAVRIX_FlashWrite(0, 0x100, 2, word), 0u);
  ClearLog();
  ASSERT_EQ(KAVRIX_ResetChip(0), 0u);
  const std::vector<std::string> expected = {"0xE600:01", "0xE600:00"};
  EXPECT_EQ(LoaderWrites(0), expected);
  EXPECT_FALSE(State(0)["plugged"].get<bool>());
  EXPECT_EQ(State(1)["pid"], "0x8070");

  std::uint64_t serial = 0;
  EXPECT_NE(GetDeviceSerialNumber(0, &serial), 0u) << "the old handles are gone";
  ASSERT_EQ(KAVRIX_ReloadDeviceLinks(), 0u);
  ASSERT_EQ(GetDeviceSerialNumber(0, &serial), 0u);
  EXPECT_EQ(serial, 0x1234u);
  std::uint8_t back[3] = {};
  std::uint32_t size = 3;
  ASSERT_EQ(CustomEEPROMRead(0, 0, &size, back), 0u);
  EXPECT_EQ(HexOf(back, 3), "070809");
  size = 2;
  ASSERT_EQ(KAVRIX_FlashRead(0, 0x100, &size, back), 0u);
  EXPECT_EQ(HexOf(back, 2), "1234");
}

TEST_P(ResetChipTest, EmptySlotAndFailedHold) {
  LoadBench({DeviceJson(0x8001, GetParam())});
  // Slot 3 is empty: ERROR_FILE_NOT_FOUND, and no request is sent.
  EXPECT_EQ(KAVRIX_ResetChip(3), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Log().empty());
  std::uint32_t size = 0;
  ASSERT_EQ(GenericVendorRead(0, 0xA2, 0, 0, &size, nullptr), 0u);  // probed
  // After the zero-length probe, the next transfer, the hold, fails with 121, which ResetChip
  // returns; the device stays plugged.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 121})"), 0);
  ClearLog();
  EXPECT_EQ(KAVRIX_ResetChip(0), 121u);
  EXPECT_EQ(Log("control").size(), 1u) << "the CPU is not started after a failed hold";
  EXPECT_TRUE(State(0)["plugged"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Drivers, ResetChipTest, ::testing::Values("winusb", "legacy"));

}  // namespace
}  // namespace kavrix::test
