// Device indexes: plain slots, the two special values, and what an index of a missing
// or vanished device answers.
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class SpecialIndexTest : public SimTest {};

TEST_F(SpecialIndexTest, InvalidIndexesAreRefusedBeforeAnySlotIsLookedAt) {
  LoadBench({DeviceJson(0x8001, "legacy")});
  for (std::uint32_t index : {32u, 0xFFFFFFFFu, 0xFFFFFFFCu}) {
    std::uint32_t size = 0;
    EXPECT_EQ(GenericVendorRead(index, 0xA2, 0, 0, &size, nullptr), ERROR_INVALID_INDEX) << index;
  }
  std::uint32_t size = 0;
  EXPECT_EQ(GenericVendorRead(31, 0xA2, 0, 0, &size, nullptr), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kavrix::test
