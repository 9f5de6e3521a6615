// The first use of a device reads its product ID and capabilities, once per claim.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class ProbeTest : public SimTest {};

struct Identity {
  std::uint32_t pid;
  std::uint32_t dioBytes;
  std::uint32_t counters;
  bool named;
};

TEST_F(ProbeTest, CapabilityRowsGiveDigitalPortsCountersAndNames) {
  const Identity table[] = {
      {0x8001, 4, 3, true},  {0x8006, 3, 2, true},  {0x8008, 1, 0, true},  {0x800F, 4, 0, true},
      {0x8012, 4, 0, true},  {0x8013, 0, 0, false}, {0x801F, 4, 0, true},  {0x8020, 0, 5, true},
      {0x8040, 2, 1, true},  {0x8143, 2, 1, true},  {0x805E, 2, 1, true},  {0x815F, 2, 1, true},
      {0x8075, 2, 0, true},  {0x8068, 2, 0, true},  {0x8180, 2, 0, true},  {0x4001, 0, 0, true},
      {0x8007, 0, 0, false}, {0x8069, 0, 0, false}, {0x8160, 0, 0, false},
  };
  for (const auto& row : table) {
    // Through libusb a product ID with bit 15 clear is a device waiting for firmware.
    if (ThroughNativeBackend() && !(row.pid & 0x8000)) continue;
    LoadBench({DeviceJson(row.pid, "winusb", {{"name", "Dev"}})});
    // The outputs start at 99 and the name buffer at "xxxx" so that anything the call leaves
    // unwritten fails the checks below. nameSize goes in as the buffer's capacity (16) and comes
    // back as the name's length.
    std::uint32_t pid = 0, dio = 99, counters = 99, nameSize = 16;
    char name[16] = {'x', 'x', 'x', 'x'};
    // Each message is labelled with the product ID in hex, so a failure inside the loop names its
    // table row.
    ASSERT_EQ(QueryDeviceInfo(0, &pid, &nameSize, name, &dio, &counters), 0u) << std::hex << row.pid;
    EXPECT_EQ(pid, row.pid);
    EXPECT_EQ(dio, row.dioBytes) << std::hex << row.pid;
    EXPECT_EQ(counters, row.counters) << std::hex << row.pid;
    if (row.named) {
      // "Dev" reports 3, with no terminator counted. The buffer held 'x' at index 3 before the
      // call, so the EXPECT_STREQ below also shows that a terminator was written there.
      EXPECT_EQ(nameSize, 3u);
      EXPECT_STREQ(name, "Dev");
    } else {
      // Rows marked unnamed must report a zero length and leave the caller's buffer exactly as it
      // was.
      EXPECT_EQ(nameSize, 0u) << std::hex << row.pid;
      EXPECT_EQ(name[0], 'x') << "no name byte may be written";
    }
  }
}

TEST_F(ProbeTest, LegacyProbeReadsDescriptorFirmwareAndPlugAndPlayOnceOnly) {
  LoadBench({DeviceJson(0x8001, "legacy", {{"pnp", "0F0100"}})});
  // The first call to the freshly loaded device runs the probe before its own zero-length write
  // goes out.
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  auto log = Log("control");
  // That makes three probe transfers followed by the write itself. The first is the standard USB
  // GET_DESCRIPTOR (type 0x80, request 0x06) for the 18-byte device descriptor, then the 0xA3
  // firmware read, then the 0x3F plug-and-play read.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["type"], "0x80");
  EXPECT_EQ(log[0]["request"], "0x06");
  EXPECT_EQ(log[0]["value"], "0x0100");
  EXPECT_EQ(log[0]["length"], 18);
  EXPECT_EQ(log[1]["request"], "0xA3");
  EXPECT_EQ(log[1]["value"], "0x8000");
  EXPECT_EQ(log[1]["index"], "0x0001");
  EXPECT_EQ(log[1]["length"], 3);
  EXPECT_EQ(log[2]["request"], "0x3F");
  EXPECT_EQ(log[2]["length"], 15);
  EXPECT_EQ(log[3]["request"], "0xA2");

  ClearLog();
  // The probe is remembered for this claim, so only the write itself reaches the device.
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  ASSERT_EQ(Log("control").size(), 1u) << "a second validation sends nothing";
}

TEST_F(ProbeTest, NextDeviceInTheSlotIsAskedForItsFirmwareAgain) {
  LoadBench({DeviceJson(0x8001, "legacy")});
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  // An older device takes over slot 0: it must not inherit the first one's answer.
  LoadBench({DeviceJson(0x8001, "legacy", {{"firmware20", false}})});
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  auto log = Log("control");
  // The log holds the descriptor read, the firmware query and the write. Without the firmware's
  // features the 0x3F read is left out.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["request"], "0xA3");
  EXPECT_EQ(log[2]["request"], "0xA2") << "no plug-and-play read without the firmware's features";
}

TEST_F(ProbeTest, WinUsbProbeReadsOnlyTheDescriptor) {
  KAVRIX_SKIP_THROUGH_NATIVE("on Windows a WinUSB device refuses the legacy driver's requests");
  // The firmware probe and plug-and-play read travel on the legacy request, which a
  // WinUSB device never sees.
  LoadBench({DeviceJson(0x8001, "winusb")});
  ASSERT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 0u);
  auto log = Log("control");
  // Only the descriptor read and the write itself go out.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["type"], "0x80");
  EXPECT_EQ(log[0]["value"], "0x0100");
  EXPECT_EQ(log[1]["request"], "0xA2");
}

TEST_F(ProbeTest, FailedProbeIsRetriedOnTheNextCall) {
  LoadBench({DeviceJson(0x8001, "legacy")});
  // The injected error fails the probe's first transfer. The call returns that code instead of
  // carrying on with the write.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 121})"), 0);
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), 121u);
  std::uint32_t pid = 0;
  // The failed probe was not recorded as done, so this call probes again, and now succeeds and
  // reports the product ID.
  EXPECT_EQ(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(pid, 0x8001u);
}

TEST_F(ProbeTest, ShortDescriptorIsAReadFault) {
  KAVRIX_SKIP_THROUGH_NATIVE("the legacy driver");
  LoadBench({DeviceJson(0x8001, "legacy")});
  // The descriptor read gets 10 of its 18 bytes. The probe treats a short descriptor as a read
  // fault, not as a partial success.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 10})"), 0);
  EXPECT_EQ(GenericVendorWrite(0, 0xA2, 0x1E00, 0, 0, nullptr), ERROR_READ_FAULT);
}

}  // namespace
}  // namespace kavrix::test
