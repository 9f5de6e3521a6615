// Which devices are attached and how they are told apart: the presence mask, the slot
// an index names, and the serial number in the device's EEPROM.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class IdentityTest : public SimTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdentityTest, PresenceMaskHasABitPerUsableSlot) {
  LoadBench({DeviceJson(0x8001, GetParam()), DeviceJson(0x8002, GetParam()), DeviceJson(0x8003, GetParam())});
  ASSERT_EQ(kavrix_sim_unplug(1), 0);
  // The device of slot 1 left before its first use: its probe fails.
  EXPECT_EQ(GetDevices(), 5u) << "slots 0 and 2";
  EXPECT_EQ(VBGetDevices(), 5u);
  // A device plugged in later is found by the same call.
  ASSERT_GE(kavrix_sim_plug(DeviceJson(0x8004, GetParam()).c_str()), 0);
  EXPECT_EQ(GetDevices(), 5u | 8u) << "slot 1 is not free for it";
}

TEST_P(IdentityTest, SerialNumberComesFromTheEEPROMLittleEndian) {
  LoadBench({DeviceJson(0x8001, GetParam(), {{"serial", "0x0102030405060708"}})});
  std::uint64_t serial = 0;
  ASSERT_EQ(GetDeviceSerialNumber(0, &serial), 0u);
  EXPECT_EQ(serial, 0x0102030405060708u);
  auto log = Log("control");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["type"], "0xC0");
  EXPECT_EQ(log.back()["request"], "0xA2");
  EXPECT_EQ(log.back()["value"], "0x1DF8");
  EXPECT_EQ(log.back()["index"], "0x0000");
  EXPECT_EQ(log.back()["length"], 8);

  std::uint8_t buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  std::uint32_t size = 4;
  ASSERT_EQ(GetDeviceUniqueStr(0, &size, buf), 0u);
  EXPECT_EQ(HexOf(buf, 8), "08070605EEEEEEEE") << "the four low bytes, least significant first";
  EXPECT_EQ(size, 4u) << "pSize is not changed";
  size = 20;
  ASSERT_EQ(GetDeviceUniqueStr(0, &size, buf), 0u);
  EXPECT_EQ(HexOf(buf, 8), "0807060504030201");
}

TEST_P(IdentityTest, UnprogrammedSerialIsNotSupported) {
  // A serial of 0 and an erased EEPROM (all ones) both mean "no serial number".
  for (const char* serial : {"0x0000000000000000", "0xFFFFFFFFFFFFFFFF"}) {
    LoadBench({DeviceJson(0x8001, GetParam(), {{"serial", serial}})});
    std::uint64_t value = 0;
    EXPECT_EQ(GetDeviceSerialNumber(0, &value), ERROR_NOT_SUPPORTED) << serial;
    EXPECT_EQ(value, ~std::uint64_t{0}) << serial;
    std::uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    std::uint32_t size = 8;
    EXPECT_EQ(GetDeviceUniqueStr(0, &size, buf), ERROR_NOT_SUPPORTED) << serial;
    EXPECT_EQ(HexOf(buf, 8), "EEEEEEEEEEEEEEEE") << "nothing written";
  }
}

TEST_P(IdentityTest, FailedSerialReadsAreReported) {
  LoadBench({DeviceJson(0x8001, GetParam(), {{"serial", "0x1234"}})});
  std::uint64_t value = 0;
  ASSERT_EQ(GetDeviceSerialNumber(0, &value), 0u);  // probes first, so the faults below hit the read
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 5})"), 0);
  value = 77;
  EXPECT_EQ(GetDeviceSerialNumber(0, &value), ERROR_GEN_FAILURE) << "a short answer";
  EXPECT_EQ(value, 77u);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 121})"), 0);
  EXPECT_EQ(GetDeviceSerialNumber(0, &value), 121u) << "the system's code";
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  EXPECT_EQ(GetDeviceSerialNumber(0, &value), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(GetDeviceSerialNumber(0, &value), ERROR_DEVICE_REMOVED) << "the slot is marked vanished";
  EXPECT_EQ(GetDeviceSerialNumber(5, &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetDeviceSerialNumber(0, nullptr), ERROR_DEVICE_REMOVED);
}

TEST_P(IdentityTest, SerialReadThatFindsTheDeviceGoneMarksTheSlot) {
  // Whatever code says the device is gone, and on either path, the slot is vanished
  // afterwards: the next call is refused without a transfer.
  for (std::uint32_t gone : {ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE, ERROR_DEVICE_NOT_CONNECTED,
                             ERROR_DEVICE_REMOVED}) {
    SCOPED_TRACE(gone);
    LoadBench({DeviceJson(0x8001, GetParam(), {{"serial", "0x1234"}})});
    std::uint64_t value = 0;
    ASSERT_EQ(GetDeviceSerialNumber(0, &value), 0u);
    ASSERT_EQ(kavrix_sim_fail(0, ("{\"transfers\": 1, \"error\": " + std::to_string(gone) + "}").c_str()), 0);
    value = 77;
    EXPECT_EQ(GetDeviceSerialNumber(0, &value), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(value, 77u);
    ClearLog();
    EXPECT_EQ(GetDeviceSerialNumber(0, &value), ERROR_DEVICE_REMOVED) << "the slot is marked vanished";
    EXPECT_TRUE(Log("control").empty());
  }
}

TEST_P(IdentityTest, BadSerialPointersEndInTheGuard) {
  LoadBench({DeviceJson(0x8001, GetParam(), {{"serial", "0x1234"}})});
  EXPECT_EQ(GetDeviceSerialNumber(0, nullptr), ERROR_INTERNAL_ERROR);
  std::uint32_t size = 8;
  EXPECT_EQ(GetDeviceUniqueStr(0, &size, nullptr), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(GetDeviceUniqueStr(0, nullptr, &size), ERROR_INTERNAL_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Drivers, IdentityTest, ::testing::Values("winusb", "legacy"));

class ResolveIndexTest : public SimTest {};

TEST_F(ResolveIndexTest, AnswersTheSlotAndSetsTheLastError) {
  LoadBench({DeviceJson(0x8001, "winusb"), DeviceJson(0x8002, "winusb"), DeviceJson(0x8003, "winusb")});
  ASSERT_EQ(KAVRIX_CloseDevice(0), 0u);
  struct Case {
    std::uint32_t index, slot, error;
  };
  const Case cases[] = {
      {5, 5, 0},  // no presence check for plain indexes
      {1, 1, 0},
      {DeviceIndexFirst, 1, 0},
      {DeviceIndexOnly, 0xFFFFFFFF, ERROR_DUP_NAME},
      {32, 0xFFFFFFFF, ERROR_INVALID_INDEX},
  };
  for (const auto& c : cases) {
    SetLastError(12345);
    EXPECT_EQ(ResolveDeviceIndex(c.index), c.slot) << c.index;
    EXPECT_EQ(GetLastError(), c.error) << c.index;
  }
  ASSERT_EQ(KAVRIX_CloseDevice(2), 0u);
  EXPECT_EQ(ResolveDeviceIndex(DeviceIndexOnly), 1u);
  ASSERT_EQ(KAVRIX_CloseDevice(1), 0u);
  EXPECT_EQ(ResolveDeviceIndex(DeviceIndexFirst), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Log().empty()) << "resolving sends nothing";
}

}  // namespace
}  // namespace kavrix::test
