// Library failures said in plain words, with the code and the function still in the line.
#include <regex>
#include <sstream>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using ErrorWordsTest = ToolConventionTest;

// Each case is a call the library refuses, so the tool exits 1. The expected text pins the plain
// words, then the code, its Windows name and the library function that failed. The simulator
// offers slots 0 to 4 and the bench only two, which is why index 7 and index 4 are out of range.
TEST_F(ErrorWordsTest, FailuresSayWhatIsWrong) {
  // Slot 0: a device with neither a digital port nor an A/D block; slot 1: a digital device
  // without the firmware 2.0 features on the legacy driver.
  const std::string bench = "--bench " + Write("bench.json", R"({"devices": [
      {"pid": "0x4002", "driver": "legacy3"},
      {"pid": "0x8001", "driver": "legacy", "firmware20": false}]})");
  // args is everything after the tool's name. says need only appear somewhere in the output, so a
  // case can check a whole line or just a fragment of it.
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
    // Exit 1 marks a failure the library returned, as against 2 for a command line the tool
    // refuses on its own.
    EXPECT_EQ(Run("", c.args, out), 1) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

// What the library refused, in words that say which value was wrong.
TEST_F(ErrorWordsTest, RefusedValuesAreNamed) {
  // Here says holds a full line ending in a newline, so the whole sentence and its bracketed code
  // are checked, not just a prefix.
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"--sim ctr load 0 0 9 5", "kavrix: the counter is past what device 0 has (error 487, ERROR_INVALID_ADDRESS, from CTR_8254Load)\n"},
      {"--sim dac set 2 4 5", "kavrix: the output channel is past what device 2 has (error 487, ERROR_INVALID_ADDRESS, from DACDirect)\n"},
      {"--sim dac range 1 0", "kavrix: device 1 has no selectable output range (error 1349, ERROR_BAD_TOKEN_TYPE, from DACSetBoardRange)\n"},
      {"--sim flash read 4 0x300000 4", "kavrix: the flash address is past the end of what device 4 has (error 25, ERROR_SEEK, from KAVRIX_FlashRead)\n"},
      {"--sim eeprom write 0 0x1EFF 0102",
       "kavrix: the bytes given run past the end of device 0's custom EEPROM (error 24, ERROR_BAD_LENGTH, from CustomEEPROMWrite)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run("", c.args, out), 1) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // A bare "failed: error" would give the code without saying which value was refused, so it
    // must not appear anywhere in the output.
    EXPECT_EQ(out.find("failed: error"), std::string::npos) << "a raw code alone\n" << out;
  }
}

// A command line the tool cannot run: said in its own words on lines that start with
// "kavrix:", with the command's help named, exit 2 and nothing sent. Values past what the
// hardware takes are among them: they are checked before the device is asked anything.
TEST_F(ErrorWordsTest, UsageErrorsArePlainAndPrefixed) {
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"adc acquire 2 --bytes abc --out -", "kavrix: --bytes: not a number: 'abc'"},
      {"adc acquire 2 --bytes 64 --format xml --out -", "kavrix: --format: 'xml' is not one of raw, csv, hdf5 or sigrok"},
      {"list --format yaml", "kavrix: --format: 'yaml' is not one of text, csv or json"},
      {"ctr freq 0 0 abc", "kavrix: HZ: not a number: 'abc'"},
      {"ctr freq 0 0 -5", "kavrix: HZ: a frequency is 0 or more, not -5"},
      {"ctr mode 0 0 0 6", "kavrix: MODE: a counter mode is 0 to 5, not 6"},
      {"ctr load 0 0 0 70000", "kavrix: VALUE: a count is 0 to 65535: 70000"},
      {"adc oversample 2 300", "kavrix: N: the count of extra conversions is 0 to 255, not 300"},
      {"adc channels 2 5 3", "kavrix: START: the first channel 5 is past the last 3"},
      {"adc channels 2 0 16", "kavrix: END: device 2 has channels 0 to 15, not 16"},
      {"dio", "kavrix: a command is missing\nkavrix: `kavrix dio --help` shows how it is used\n"},
      {"dio stream 3 read --rate abc", "kavrix: --rate: not a number: 'abc'"},
      {"dio config 0 0xFF 00000000",
       "kavrix: MASK: one bit per group of 8 lines: device 0 has 4 groups (32 lines), so the mask is 0 to 0xF, not 0xFF"},
      {"dio config 0 FF 00000000", "kavrix: MASK: not a number: 'FF'"},
      {"dio config 0 0x3 AA55", "kavrix: DATA: the port takes 4 hex bytes, byte 0 first, not 2"},
      {"dio write 0 256 --byte 0", "a byte is 0 to 255"},
      {"dio write 0 2 --bit 0", "a bit is 0 or 1"},
      {"dac range 2 4", "kavrix: code: a range code is 0 (0..5 V), 1 (-5..+5 V), 2 (0..10 V) or 3 (-10..+10 V), not 4"},
      {"dac set 2 0 65536", "counts is 0 to 65535"},
      {"dac wave 0 --shape triangle", "kavrix: --shape: 'triangle' is not one of sine, square or ramp"},
      {"dac wave 4 --rate 1000 --seconds 0.0001", "is less than one point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    // Every case runs against the simulator, and exit 2 shows the tool rejected the line without
    // calling the library.
    EXPECT_EQ(Run("", "--sim " + c.args, out), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    std::istringstream lines(out);
    // rfind at position 0 matches only at the start, so each non-empty line, continuation lines
    // included, must begin with the prefix.
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) {
        EXPECT_EQ(line.rfind("kavrix: ", 0), 0u) << line;
      }
    }
    // These are markers of the argument parser's and the JSON reader's own messages and notation;
    // none may leak into a usage error.
    for (const char* internal : {"ENUM", "Could not convert", "{", "json.exception", "Run with", "Value "})
      EXPECT_EQ(out.find(internal), std::string::npos) << internal << " in\n" << out;
  }
}

// A bench file that is no JSON: where, in words, without the JSON reader's tags.
TEST_F(ErrorWordsTest, ABrokenBenchIsSaidWithoutTheReadersTags) {
  std::string out;
  EXPECT_EQ(Run("", "--bench " + Write("broken.json", "{\"devices\": [\n") + " list", out), 2) << out;
  EXPECT_NE(out.find("not valid JSON: parse error at line 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("json.exception"), std::string::npos) << out;
  // The message's first line must carry the tool's prefix, like every other usage error.
  EXPECT_EQ(out.rfind("kavrix: ", 0), 0u) << out;
}

// Help texts show the program's name, plain limits and no parser notation.
TEST_F(ErrorWordsTest, HelpIsPlain) {
  // Each command's help must exit 0, start its usage line with the full command path and show no
  // parser notation.
  for (const std::string command : {"adc acquire", "adc stream", "adc oversample", "dio stream", "dio config", "ctr freq",
                                    "ctr mode", "dac wave", "list", "sim models"}) {
    SCOPED_TRACE(command);
    std::string out;
    ASSERT_EQ(Run("", command + " --help", out), 0) << out;
    EXPECT_NE(out.find("Usage: kavrix " + command), std::string::npos) << out;
    for (const char* internal : {"ENUM", "{", "->", "NONNEGATIVE", "1797693"})
      EXPECT_EQ(out.find(internal), std::string::npos) << internal << " in\n" << out;
  }
  // A few help texts are also checked for the wording and the example that explain their
  // arguments.
  std::string out;
  ASSERT_EQ(Run("", "dio stream --help", out), 0);
  EXPECT_NE(out.find("Usage: kavrix dio stream [OPTIONS] DEV DIRECTION"), std::string::npos) << out;
  ASSERT_EQ(Run("", "dio config --help", out), 0);
  EXPECT_NE(out.find("one bit per group of 8 lines"), std::string::npos) << out;
  EXPECT_NE(out.find("kavrix dio config 0 0b0011 AA550000"), std::string::npos) << out;
  ASSERT_EQ(Run("", "adc stream --help", out), 0);
  EXPECT_NE(out.find("Scans per second"), std::string::npos) << out;
  EXPECT_NE(out.find("samples per second"), std::string::npos) << out;
}

// Rates as people write them: 1000000, not 1e+06.
TEST_F(ErrorWordsTest, NumbersAreWrittenInFull) {
  std::string out;
  // The stream clock answers 1000000 with its nearest rate. The regex takes 100 followed by four
  // digits and an optional fraction, so 1000000 or 1004000.25 pass, but 1e+06 does not.
  ASSERT_EQ(Run("", "--sim dio stream 3 read --count 8 --rate 1000000 --out /dev/null", out), 0) << out;
  // The stream clock's nearest rate, beside the one asked for.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(reading 8 points at 100\d{4}(\.\d+)? points/s \(the clock's nearest to 1000000\))")))
      << out;
  // Checking for "e+" catches scientific notation in any rate the command prints.
  EXPECT_EQ(out.find("e+"), std::string::npos) << out;
  ASSERT_EQ(Run("", "--sim adc acquire 2 --bytes 64 --rate 1000000 --out /dev/null", out), 0) << out;
  EXPECT_EQ(out.find("e+"), std::string::npos) << out;
  // The counter frequency command gets the same check at the same value.
  ASSERT_EQ(Run("", "--sim ctr freq 0 0 1000000", out), 0) << out;
  EXPECT_EQ(out.find("e+"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavrix::test
