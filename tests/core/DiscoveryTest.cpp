// Discovery on both driver paths, closing slots, and devices that vanish.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class DiscoveryTest : public SimTest {
 protected:
  // Queries on an empty slot run discovery, so this also fills the table; a failed query fails the
  // test and yields 0.
  static std::uint32_t PidOf(std::uint32_t slot) {
    std::uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(slot, &pid, nullptr, nullptr, nullptr, nullptr), 0u) << slot;
    return pid;
  }
  // A zero-length vendor write: 0 while the slot holds a reachable device, otherwise the slot's
  // error.
  static std::uint32_t Touch(std::uint32_t slot) { return GenericVendorWrite(slot, 0xA2, 0x1E00, 0, 0, nullptr); }
};

TEST_F(DiscoveryTest, LegacyDevicesComeFirstAndGetDevicesReportsTheMask) {
  KAVRIX_SKIP_THROUGH_NATIVE("the legacy driver");
  // The WinUSB device is listed first in the bench, yet both legacy devices take slots 0 and 1
  // ahead of it.
  LoadBench({DeviceJson(0x8001, "winusb"), DeviceJson(0x8002, "legacy"), DeviceJson(0x8003, "legacy3")});
  EXPECT_EQ(PidOf(0), 0x8002u);
  EXPECT_EQ(PidOf(1), 0x8003u);
  EXPECT_EQ(PidOf(2), 0x8001u);
  // 0x7 sets bits 0 to 2, one bit per occupied slot.
  EXPECT_EQ(GetDevices(), 0x7u);
  EXPECT_EQ(VBGetDevices(), 0x7u);
}

TEST_F(DiscoveryTest, SecondDiscoveryClaimsNothing) {
  LoadBench({DeviceJson(0x8001, "winusb"), DeviceJson(0x8002, "legacy")});
  // The first discovery claims both devices, one per driver path.
  ASSERT_EQ(GetDevices(), 0x3u);
  EXPECT_EQ(GetDevices(), 0x3u) << "legacy paths are known by path, WinUSB paths refuse a second open";
}

TEST_F(DiscoveryTest, TableHoldsThirtyTwoDevices) {
  std::vector<std::string> devices;
  // 33 devices alternating between the two drivers, one more than the table's 32 slots.
  for (int i = 0; i < 33; ++i) devices.push_back(DeviceJson(0x8001, i % 2 ? "winusb" : "legacy"));
  LoadBench(devices);
  // All 32 bits are set and one device is left out.
  EXPECT_EQ(GetDevices(), 0xFFFFFFFFu);
  // Closing one slot makes room for the device that was left out.
  ASSERT_EQ(KAVRIX_CloseDevice(4), 0u);
  // The mask stays full because the left-out device takes the freed slot 4.
  EXPECT_EQ(GetDevices(), 0xFFFFFFFFu);
}

TEST_F(DiscoveryTest, CloseTwiceThenTheSlotIsEmpty) {
  LoadBench({DeviceJson(0x8001, "legacy"), DeviceJson(0x8001, "winusb")});
  for (std::uint32_t slot : {0u, 1u}) {
    EXPECT_EQ(KAVRIX_CloseDevice(slot), 0u);
    // A second close of the same slot is invalid-handle, while a transfer to it is not-found.
    EXPECT_EQ(KAVRIX_CloseDevice(slot), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Touch(slot), ERROR_FILE_NOT_FOUND);
  }
  // Slot 9 never held a device and answers like a closed slot.
  EXPECT_EQ(KAVRIX_CloseDevice(9), ERROR_INVALID_HANDLE);
  // The closed WinUSB device can be opened again by the next discovery.
  EXPECT_EQ(GetDevices(), 0x3u);
}

TEST_F(DiscoveryTest, WinUsbDeviceUnpluggedDuringTransferVanishesUntilClosed) {
  LoadBench({DeviceJson(0x8001, "winusb")});
  ASSERT_EQ(Touch(0), 0u);
  // The simulated device drops out at its next transfer.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"unplug_after": 0})"), 0);
  std::uint8_t buf[8];
  std::uint32_t size = sizeof buf;
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(Touch(0), ERROR_DEVICE_REMOVED);
  // The vanished slot is no longer reported in the mask, though it is not yet free.
  EXPECT_EQ(GetDevices(), 0u);
  // Plugged back in, it comes back in the next free slot; the old index stays reserved.
  ASSERT_GE(kavrix_sim_plug(DeviceJson(0x8001, "winusb").c_str()), 0);
  // 0x2: the replugged device lands in slot 1 because slot 0 is still held.
  EXPECT_EQ(GetDevices(), 0x2u);
  EXPECT_EQ(Touch(0), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(KAVRIX_CloseDevice(0), 0u) << "closing a vanished slot frees it";
  EXPECT_EQ(Touch(0), ERROR_FILE_NOT_FOUND);
}

TEST_F(DiscoveryTest, LegacyControlInFailureIsReturnedUnchanged) {
  KAVRIX_SKIP_THROUGH_NATIVE("the legacy driver");
  LoadBench({DeviceJson(0x8001, "legacy")});
  ASSERT_EQ(Touch(0), 0u);
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  std::uint8_t buf[8];
  std::uint32_t size = sizeof buf;
  // The legacy driver's own error comes back, not ERROR_DEVICE_REMOVED.
  EXPECT_EQ(GenericVendorRead(0, 0xA2, 0x1DF8, 0, &size, buf), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(GetDevices(), 0x1u) << "a failed legacy control-in does not mark the slot";
  // A control-out does.
  EXPECT_EQ(Touch(0), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(GetDevices(), 0u);
}

TEST_F(DiscoveryTest, ClearDevicesForgetsVanishedDevicesAndKeepsPresentOnes) {
  LoadBench({DeviceJson(0x8001, "legacy", {{"name", "A"}}), DeviceJson(0x8002, "legacy", {{"name", "B"}})});
  ASSERT_EQ(GetDevices(), 0x3u);
  EXPECT_EQ(ClearDevices(), 0u);
  EXPECT_EQ(GetDevices(), 0x3u) << "all present: nothing changes";
  ASSERT_EQ(kavrix_sim_unplug(0), 0);
  // The first clear after the unplug only marks slot 0 as vanished; the second one frees it.
  EXPECT_EQ(ClearDevices(), 0u);
  EXPECT_EQ(Touch(0), ERROR_DEVICE_REMOVED) << "noticed as vanished";
  EXPECT_EQ(ClearDevices(), 0u);
  EXPECT_EQ(Touch(0), ERROR_FILE_NOT_FOUND) << "the vanished slot is free again";
  // Slot 1's device stays reachable throughout.
  EXPECT_EQ(Touch(1), 0u);
}

TEST_F(DiscoveryTest, ReloadDeviceLinksRenumbersLegacyFirst) {
  KAVRIX_SKIP_THROUGH_NATIVE("the legacy driver");
  LoadBench({DeviceJson(0x8001, "winusb"), DeviceJson(0x8002, "legacy")});
  // Plugged after the bench loaded, this legacy device is placed behind the WinUSB one, in slot 2.
  ASSERT_GE(kavrix_sim_plug(DeviceJson(0x8003, "legacy").c_str()), 0);
  ASSERT_EQ(GetDevices(), 0x7u);
  EXPECT_EQ(PidOf(2), 0x8003u) << "added after the first discovery";
  // Reloading renumbers the table: legacy devices 0x8002 and 0x8003 take slots 0 and 1, and the
  // WinUSB device moves to slot 2.
  ASSERT_EQ(KAVRIX_ReloadDeviceLinks(), 0u);
  EXPECT_EQ(PidOf(0), 0x8002u);
  EXPECT_EQ(PidOf(1), 0x8003u);
  EXPECT_EQ(PidOf(2), 0x8001u);
}

}  // namespace
}  // namespace kavrix::test
