// One notation for every numeric argument (decimal, 0x, 0b, never octal), the argument named
// in every complaint, and ranges refused before anything is sent to the device.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using NumberNotationTest = ToolConventionTest;

TEST_F(NumberNotationTest, EveryNumberReadsTheSameWay) {
  struct Case {
    const char* args;
    int exit;
    const char* says;
  } cases[] = {
      {"--sim dio read 0 --bit 010", 0, "bit 10: "},  // a leading zero is not octal
      {"--sim dio read 0 --bit 0x1F", 0, "bit 31: "},
      {"--sim dio read 0 --bit 0b11", 0, "bit 3: "},
      {"--sim eeprom read 0 07690 2", 0, "0x001E0A "},
      {"--sim dio write 0 0b11111111 --byte 0", 0, "written"},
      {"--sim dio write 0 0xA5 --byte 0", 0, "written"},
      {"--sim dio read 0 --bit 1O", 2, "--bit: not a number: '1O'"},
      {"--sim dio read 0 --bit 0x", 2, "--bit: not a number: '0x'"},
      {"--sim dio read 0 --bit -1", 2, "--bit: must not be negative"},
      {"--sim dio read 0 --bit 99999999999999999999", 2, "--bit: too large"},
      {"--sim dio write 0 0x100 --byte 0", 2, "VALUE: a byte is 0 to 255"},
      {"--sim dio write 0 2 --bit 3", 2, "VALUE: a bit is 0 or 1"},
      {"--sim dio write 0 1 --bit three", 2, "--bit: not a number"},
      {"--sim ctr load 0 0 0 0x10000", 2, "VALUE: a count is 0 to 65535"},
      {"--sim ctr load 0 0 0 12z", 2, "VALUE: not a number: '12z'"},
      {"--sim info 32", 2, "DEV: device index 32 is past the last slot"},
      {"--sim info 0o7", 2, "DEV: not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run("", c.args, out), c.exit) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST_F(NumberNotationTest, OutOfRangeIsRefusedBeforeAnythingIsSent) {
  // Had the library been called, its refusal would end as a device failure (1); the usage
  // error (2) shows the tool checked first.
  const std::string bench = Write("bench.json", R"({"devices": [{"pid": "0x8001"}]})");
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"ctr freq 0 0 -5", "HZ"},
      {"ctr mode 0 0 2 6", "MODE"},
      {"ctr load 0 0 0 1 --mode 6", "--mode"},
      {"dio write 0 1 --bit 32", "--bit: bit 32 is past the port: device 0 has 32 lines, bits 0 to 31"},
      {"dio read 0 --byte 4", "--byte: byte 4 is past the port"},
      {"dio stream read 0 --clock -1 --points 10", "--rate"},  // --clock is the older name of --rate
      {"adc range 0 8", "CODES: a gain code is 0 to 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run("", "--bench " + bench + " " + c.args, out), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kavrix::test
