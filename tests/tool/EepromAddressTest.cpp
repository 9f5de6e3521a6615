// One EEPROM address space: the bytes a bench file puts at a device EEPROM address are the
// bytes the tool reads, writes and finds at that address.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using EepromAddressTest = ToolConventionTest;

TEST_F(EepromAddressTest, BenchAndToolNameTheSameBytes) {
  const std::string bench =
      Write("bench.json", R"({"devices": [{"pid": "0x8001", "serial": "0x77", "eeprom": {"0x1E10": "C0FFEE", "0x1EFE": "A1B2"}}]})");
  struct Case {
    std::string command;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"eeprom read 0 0x1E10 3", 0, "0x001E10  C0 FF EE\n"},
      {"eeprom read 0 0x1EFE", 0, "0x001EFE  A1 B2\n"},  // to the end of the custom area
      {"find --eeprom 0x1E10 C0FFEE", 0, "0\n"},
      {"run " + Write("script.txt", "eeprom write 0 0x1E20 5A\neeprom read 0 0x1E20 1\n"), 0, "0x001E20  5A\n"},
      {"eeprom read 0 0x10 3", 2, "ADDR: 0x10 is outside the custom EEPROM area, 0x1E00 to 0x1EFF"},
      {"eeprom write 0 0x1F00 01", 2, "ADDR: 0x1F00 is outside the custom EEPROM area"},
      {"find --eeprom 0x1DFF C0", 2, "--eeprom: 0x1DFF is outside the custom EEPROM area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string out;
    EXPECT_EQ(Run("", "--bench " + bench + " " + c.command, out), c.code) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST_F(EepromAddressTest, ABenchAddressPastTheEepromIsRefused) {
  const std::string bench = Write("bench.json", R"({"devices": [{"pid": "0x8001", "eeprom": {"0x1FFF": "0102"}}]})");
  std::string out;
  EXPECT_EQ(Run("", "--bench " + bench + " list", out), 2) << out;
  EXPECT_NE(out.find("eeprom: address beyond the 8 KiB EEPROM"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavrix::test
