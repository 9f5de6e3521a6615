// Device indexes: plain slots, the two special values, and what an index of a missing
// device answers.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

// Helpers that learn which simulated device a call reached by reading the control log, and that
// thin a loaded bench down to chosen slots.
class DeviceIndexTest : public SimTest {
 protected:
  // The sim id of the device a zero-length vendor write to `index` reached.
  int WriteReaches(std::uint32_t index, std::uint32_t* result) {
    // Clearing first makes the log's last control entry belong to this write alone, so an earlier
    // transfer cannot be taken for its answer.
    ClearLog();
    *result = GenericVendorWrite(index, 0xA2, 0x1E00, 0, 0, nullptr);
    auto log = Log("control");
    // -1 means no control transfer left the library, as when the index resolved to no device; the
    // result code then tells why.
    return log.empty() ? -1 : log.back()["dev"].get<int>();
  }
  // Frees every slot but the listed ones.
  void KeepOnly(std::uint32_t count, std::initializer_list<std::uint32_t> keep) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (std::find(keep.begin(), keep.end(), i) == keep.end()) {
        // Each close must succeed, so the special indexes afterwards see only the kept slots.
        ASSERT_EQ(KAVRIX_CloseDevice(i), 0u);
      }
  }
};

TEST_F(DeviceIndexTest, IndexesBeyondTheTableAreRefused) {
  LoadBench({DeviceJson(0x8001, "legacy")});
  // 32 is the first index past the table, since slot 31 below is still inside it.
  for (std::uint32_t index : {32u, 0xFFFFFFFFu, 0xFFFFFFFCu}) {
    std::uint32_t size = 0;
    EXPECT_EQ(GenericVendorRead(index, 0xA2, 0, 0, &size, nullptr), ERROR_INVALID_INDEX) << index;
    EXPECT_EQ(KAVRIX_CloseDevice(index), ERROR_INVALID_INDEX) << index;
  }
  std::uint32_t size = 0;
  // Slot 31 is in range but empty, so it answers not-found rather than invalid-index.
  EXPECT_EQ(GenericVendorRead(31, 0xA2, 0, 0, &size, nullptr), ERROR_FILE_NOT_FOUND);
  // None of the refused calls reached the simulator.
  EXPECT_TRUE(Log().empty());
}

TEST_F(DeviceIndexTest, SpecialIndexesWithoutDevicesFindNothing) {
  LoadBench({});
  std::uint32_t r = 0;
  // With an empty bench neither special index resolves, so no transfer is sent and the write
  // reports not-found.
  EXPECT_EQ(WriteReaches(DeviceIndexFirst, &r), -1);
  EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WriteReaches(DeviceIndexOnly, &r), -1);
  EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
  // The close resolves the special index like the other calls do.
  EXPECT_EQ(KAVRIX_CloseDevice(DeviceIndexFirst), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceIndexTest, FirstIsTheLowestOccupiedSlotAndOnlyRefusesSeveral) {
  std::vector<std::string> devices;
  for (int i = 0; i < 8; ++i) devices.push_back(DeviceJson(0x8001, "legacy"));
  LoadBench(devices);
  KeepOnly(8, {3, 7});
  // r starts nonzero so the check below proves the write set it.
  std::uint32_t r = 1;
  EXPECT_EQ(WriteReaches(DeviceIndexFirst, &r), 3);
  EXPECT_EQ(r, 0u);
  // Two occupied slots make the single-device index refuse with ERROR_DUP_NAME, sending nothing.
  EXPECT_EQ(WriteReaches(DeviceIndexOnly, &r), -1);
  EXPECT_EQ(r, ERROR_DUP_NAME);
}

TEST_F(DeviceIndexTest, OnlyResolvesTheSingleDevice) {
  std::vector<std::string> devices;
  for (int i = 0; i < 6; ++i) devices.push_back(DeviceJson(0x8001, "winusb"));
  LoadBench(devices);
  // Only slot 5 remains, so the single-device index resolves to it.
  KeepOnly(6, {5});
  std::uint32_t r = 1;
  EXPECT_EQ(WriteReaches(DeviceIndexOnly, &r), 5);
  EXPECT_EQ(r, 0u);
}

}  // namespace
}  // namespace kavrix::test
