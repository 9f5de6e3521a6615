// The kavrix tool's adc cal and adc fastscan commands, and a scan that loads tables first.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include "support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

constexpr double kOneCount = 10.0 / 65536;  // on the 0 to 10 V range

class CalibrationToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavrix-adc-cal-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A converter reading 1.5 % low with 40 counts of offset.
    std::ofstream(dir_ / "bench.json") << R"({"devices": [
      {"pid": "0x8040", "driver": "winusb", "speed": "high",
       "analog_in": {"0": {"volts": 1.234}, "1": {"volts": 7.5}, "2": {"volts": 9.2},
                     "gain_error": 0.985, "offset_error": 40}}]})";
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Run(const std::string& args, std::string& out, bool withErrors = false) {
    return kavrix::test::RunTool("--bench " + (dir_ / "bench.json").string() + " " + args, out, withErrors);
  }
  // "channel C: V V" lines.
  static std::map<unsigned, double> Channels(const std::string& out) {
    std::map<unsigned, double> volts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      unsigned c = 0;
      double v = 0;
      if (std::sscanf(line.c_str(), "channel %u: %lf V", &c, &v) == 2) volts[c] = v;
    }
    return volts;
  }
  static double BenchVolts(unsigned c) {
    static const std::map<unsigned, double> set = {{0, 1.234}, {1, 7.5}, {2, 9.2}};
    auto it = set.find(c);
    return it == set.end() ? 0.25 + 0.05 * c : it->second;
  }
  fs::path dir_;
};

TEST_F(CalibrationToolTest, AScanAfterTheMeasuredCalibrationReadsTheBenchVolts) {
  std::string out;
  ASSERT_EQ(Run("adc scan 0 --volts", out), 0) << out;
  auto volts = Channels(out);
  ASSERT_EQ(volts.size(), 16u) << out;
  EXPECT_GT(std::abs(volts[1] - 7.5), 100 * kOneCount) << "without tables the converter's error shows";

  ASSERT_EQ(Run("adc scan 0 --volts --cal :AUTO:", out), 0) << out;
  volts = Channels(out);
  ASSERT_EQ(volts.size(), 16u) << out;
  for (const auto& [c, v] : volts) EXPECT_NEAR(v, BenchVolts(c), 2 * kOneCount) << "channel " << c;
}

TEST_F(CalibrationToolTest, CalSaysWhatItLoadedAndWritesTheSaveFile) {
  std::string out;
  const std::string save = (dir_ / "saved.cal").string();
  ASSERT_EQ(Run("adc cal 0 :1TO1: --save " + save, out), 0) << out;
  EXPECT_NE(out.find("identity tables"), std::string::npos) << out;
  EXPECT_NE(out.find("saved to " + save), std::string::npos) << out;
  EXPECT_EQ(fs::file_size(save), 262144u);
  ASSERT_EQ(Run("adc cal 0 " + save, out), 0) << out;
  EXPECT_NE(out.find("262144 bytes"), std::string::npos) << out;
}

TEST_F(CalibrationToolTest, ALibraryFailureNamesTheFunctionAndTheCode) {
  std::string out;
  EXPECT_EQ(Run("adc cal 0 :auto:", out, true), 1);
  EXPECT_NE(out.find("kavrix: a name starting with ':' is one of :AUTO:, :NORM:, :1TO1: and :NONE: (as written, in "
                     "capitals) (error 126, ERROR_MOD_NOT_FOUND, from ADC_SetCalAndSave)"),
            std::string::npos)
      << out;
  EXPECT_EQ(Run("adc scan 0 --cal " + (dir_ / "missing.cal").string(), out, true), 1);
  EXPECT_NE(out.find("kavrix: the file named does not exist (error 2, ERROR_FILE_NOT_FOUND, from ADC_SetCal)"),
            std::string::npos)
      << out;
  EXPECT_EQ(Channels(out).size(), 0u) << "no scan after a failed load";
}

// :AUTO: that refuses its measurements says which reading was out of its limit, the
// reading and the limit, in adc cal and in adc scan --cal alike.
TEST_F(CalibrationToolTest, AFailedMeasuredCalibrationNamesTheReadingAndTheLimit) {
  struct Case {
    const char* name;
    const char* analogIn;  // the bench's analog_in object
    const char* says;      // the reading's words
    double reading, expected;
  } cases[] = {
      // The reference reads 50000 counts on 0 to 10 V instead of the nominal 65102.8:
      // (50000 + 65536) / 2 on the bipolar path, 7551 away from its expected place.
      {"reference", R"({"reference": 50000})", "the reference on the bipolar path (-10 to +10 V) read ", 57768.0,
       65319.4},
      // 400 counts of offset with a lower reference: the reference is within its 4096, the
      // ground not within 256.
      {"ground", R"({"reference": 60000, "offset_error": 400})", "the ground on the bipolar path (-10 to +10 V) read ",
       33168.0, 32768.0},
      // 400 counts of offset on the nominal reference push it past full scale: clipped.
      {"clipped", R"({"offset_error": 400})", "the reference on the bipolar path (-10 to +10 V) read ", 65535.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "off.json") << R"({"devices": [{"pid": "0x8040", "driver": "winusb", "speed": "high", "analog_in": )"
                                     << c.analogIn << "}]}";
    const std::string bench = "--bench " + (dir_ / "off.json").string();
    for (const std::string args : {"adc cal 0 :AUTO:", "adc scan 0 --cal :AUTO:"}) {
      SCOPED_TRACE(args);
      std::string out;
      EXPECT_EQ(kavrix::test::RunTool(bench + " " + args, out, true), 1) << out;
      const auto at = out.find(c.says);
      ASSERT_NE(at, std::string::npos) << out;
      if (c.expected == 0) {
        EXPECT_NE(out.find("read 65535.0 counts, full scale (the limit is below 65535): it is clipped"), std::string::npos)
            << out;
        continue;
      }
      double reading = 0, away = 0, expected = 0, limit = 0;
      ASSERT_EQ(std::sscanf(out.c_str() + at + std::strlen(c.says),
                            "%lf counts, %lf away from the expected %lf; the limit is %lf counts", &reading, &away,
                            &expected, &limit),
                4)
          << out;
      EXPECT_NEAR(reading, c.reading, 2.0) << out;
      EXPECT_NEAR(expected, c.expected, 0.1) << out;
      EXPECT_NEAR(away, std::abs(c.reading - c.expected), 2.0) << out;
      EXPECT_EQ(limit, std::string(c.name) == "ground" ? 256.0 : 4096.0) << out;
      EXPECT_NE(out.find("(error 13, ERROR_INVALID_DATA, from ADC_SetCal"), std::string::npos) << out;
      EXPECT_EQ(Channels(out).size(), 0u) << "no scan after a failed load";
    }
  }
}

TEST_F(CalibrationToolTest, FastScanPrintsEveryChannelAndTheRate) {
  std::string out;
  ASSERT_EQ(Run("adc fastscan 0 --count 20", out), 0) << out;
  const auto volts = Channels(out);
  ASSERT_EQ(volts.size(), 16u) << out;
  // The uncalibrated converter: within its 1.5 % gain and 40 counts of offset.
  for (const auto& [c, v] : volts) EXPECT_NEAR(v, BenchVolts(c), 0.015 * BenchVolts(c) + 60 * kOneCount) << c;
  unsigned scans = 0;
  double seconds = 0, rate = 0;
  const auto at = out.find(" scans in ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + out.rfind('\n', at) + 1, "%u scans in %lf s: %lf scans per second", &scans, &seconds, &rate), 3) << out;
  EXPECT_EQ(scans, 20u);
  EXPECT_GT(rate, 0.0);
}

}  // namespace
