// The kavrix tool's adc commands.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include "support/SimFixture.h"
#include "support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

class AnalogToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side from sharing one bench
    // file; TearDown removes the directory with everything written into it.
    dir_ = fs::temp_directory_path() / ("kavrix-adc-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // An external start pulsing at 100 kHz, scan mode with the external start.
    std::ofstream(dir_ / "bench.json") << R"({"devices": [
      {"pid": "0x8040", "driver": "winusb",
       "analog_in": {"3": {"volts": 6.5}, "trigger": {"hz": 100000}, "config": "0000000000000000000000000000000000063000"}},
      {"pid": "0x8001", "driver": "winusb"}]})";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs the tool (with our bench unless told otherwise); exit code and standard output.
  int Run(const std::string& args, std::string& out, bool bench = true) {
    return kavrix::test::RunTool((bench ? "--bench " + (dir_ / "bench.json").string() : std::string("--sim")) + " " + args, out);
  }
  fs::path dir_;
};

TEST_F(AnalogToolTest, ScanOnTheDefaultBenchPrintsTheChannelVoltages) {
  KAVRIX_SKIP_WITHOUT_DEFAULT_BENCH();
  std::string out;
  ASSERT_EQ(Run("list", out, false), 0);
  const auto at = out.find("0x8140");
  ASSERT_NE(at, std::string::npos) << out;
  // The device index is taken as the single character that starts the listing line naming 0x8140,
  // so this only works while that index is one digit.
  const std::string dev = out.substr(out.rfind('\n', at) + 1, 1);
  ASSERT_EQ(Run("adc scan " + dev + " --volts", out, false), 0) << out;
  std::istringstream lines(out);
  int channel = 0;
  for (std::string line; std::getline(lines, line); ++channel) {
    unsigned c = 0;
    double v = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "channel %u: %lf V", &c, &v), 2) << line;
    EXPECT_EQ(c, static_cast<unsigned>(channel));
    // On the default bench channel c reads 0.25 + 0.05·c volts; channel 3, for example, should
    // read 0.40 V, within 0.2 mV.
    EXPECT_NEAR(v, 0.25 + 0.05 * c, 0.0002) << line;
  }
  EXPECT_EQ(channel, 16);
}

TEST_F(AnalogToolTest, SettingsShowInTheDecodedBlock) {
  std::string out;
  ASSERT_EQ(Run("adc range 0 3 --group 1", out), 0);
  ASSERT_EQ(Run("adc channels 0 2 5", out), 0);
  ASSERT_EQ(Run("adc oversample 0 7", out), 0);
  // Each run loads the bench afresh, so one run per setting shows only that setting.
  ASSERT_EQ(Run("adc config 0", out), 0) << out;
  EXPECT_NE(out.find("channels: 0 to 3"), std::string::npos) << out;
  EXPECT_NE(out.find("trigger: external start, scan mode (0x06)"), std::string::npos) << out;
  EXPECT_NE(out.find("range 0: 0..10 V"), std::string::npos) << out;
  // Exit code 2 is a usage error and 1 a device error; device 1 is the 0x8001 entry, which has no
  // A/D block.
  EXPECT_EQ(Run("adc range 0 8", out), 2) << "a gain code above 7 is refused as a usage error";
  EXPECT_EQ(Run("adc channels 0 5 2", out), 2) << "the first channel past the last, refused before it is sent";
  EXPECT_EQ(Run("adc config 1", out), 1) << "no A/D block";
}

TEST_F(AnalogToolTest, ScanPrintsCountsOfTheConfiguredChannels) {
  std::string out;
  ASSERT_EQ(Run("adc scan 0", out), 0) << out;
  // Counts are volts / 10 × 65536 on the 0..10 V range: 0.25 V gives 1638.4, so 1638; channel 3 at
  // 6.5 V gives 42598.4, so 42598.
  EXPECT_EQ(out, "channel 0: 1638\nchannel 1: 1966\nchannel 2: 2294\nchannel 3: 42598\n");
}

TEST_F(AnalogToolTest, AcquireWritesTheSamplesInOrder) {
  std::string out;
  const fs::path file = dir_ / "samples.bin";
  // The summary goes to standard error, beside the data's file.
  ASSERT_EQ(kavrix::test::RunTool("--bench " + (dir_ / "bench.json").string() + " adc acquire 0 --bytes 40000 --out " + file.string(),
                                  out, true),
            0)
      << out;
  EXPECT_NE(out.find("40000 bytes (20000 samples)"), std::string::npos) << out;
  std::ifstream f(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 40000u);
  const unsigned want[4] = {1638, 1966, 2294, 42598};
  for (std::size_t i = 0; i < 20000; ++i) {
    // Each sample is two bytes, low byte first.
    const unsigned s = static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8;
    // Samples cycle through the four configured channels, so sample i comes from channel i % 4.
    ASSERT_EQ(s, want[i % 4]) << i;
  }
  EXPECT_EQ(Run("adc acquire 1 --bytes 16 --out " + file.string(), out), 1);
}

}  // namespace
