// Library failures said in plain words, with the code and the function still in the line.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using ErrorWordsTest = ToolConventionTest;

TEST_F(ErrorWordsTest, FailuresSayWhatIsWrong) {
  // Slot 0: a device with neither a digital port nor an A/D block; slot 1: a digital device
  // without the firmware 2.0 features on the legacy driver.
  const std::string bench = "--bench " + Write("bench.json", R"({"devices": [
      {"pid": "0x4002", "driver": "legacy3"},
      {"pid": "0x8001", "driver": "legacy", "firmware20": false}]})");
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"--sim info 7",
       "kavrix: no device at index 7 \u2014 `kavrix list` shows 0 to 4 (error 2, ERROR_FILE_NOT_FOUND, from QueryDeviceInfo)\n"},
      {"--sim dio read 7", "no device at index 7"},
      {bench + " info 4", "`kavrix list` shows 0 to 1 (error 2"},
      {bench + " dio read 0", "kavrix: device 0 has no digital port (error 1349, ERROR_BAD_TOKEN_TYPE, from "},
      {bench + " dio write 0 1 --bit 0", "kavrix: device 0 has no digital port (error 1349"},
      {bench + " adc scan 0", "kavrix: device 0 has no analog input (error 1349, ERROR_BAD_TOKEN_TYPE, from ADC_"},
      {bench + " wdg pet 1",
       "the watchdog needs the device's firmware 2.0 features, which this device does not offer on its driver (error 50, "
       "ERROR_NOT_SUPPORTED, from WDG_Pet)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run("", c.args, out), 1) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kavrix::test
