// The kavrix dac commands, run as a user runs them, on a bench of their own.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Platform.h"
#include "support/SimFixture.h"
#include "support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Each test writes a bench file of four devices into a folder of its own, runs the tool as a
// separate command against it, and removes the folder at teardown.
class DacToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KAVRIX_SKIP_THROUGH_UMOCKDEV("the bench's first two devices have product IDs with bit 15 clear, devices waiting "
                                 "for their firmware on Linux, so the tool's slots differ");
    // The process ID in the folder name keeps two test processes that run at once from sharing a
    // bench file.
    dir_ = fs::temp_directory_path() / ("kavrix-dac-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The commands below address these devices by their position in this list: 0 is the kind whose
    // frames are queued for the worker, 1 writes only directly, 2 has sixteen outputs and 3 has no
    // outputs.
    std::ofstream(dir_ / "bench.json") << R"({"devices": [
      {"pid": "0x4002", "driver": "winusb", "serial": "0x11"},
      {"pid": "0x4003", "driver": "winusb", "serial": "0x12"},
      {"pid": "0x8070", "driver": "winusb", "serial": "0x13"},
      {"pid": "0x8001", "driver": "winusb", "serial": "0x14"}]})";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Every command runs against this fixture's bench file; withErrors is handed to RunTool
  // unchanged.
  int Run(const std::string& args, std::string& out, bool withErrors = true) {
    return kavrix::test::RunTool("--bench " + (dir_ / "bench.json").string() + " " + args, out, withErrors);
  }
  fs::path dir_;
};

TEST_F(DacToolTest, WavePlaysEveryPointItSent) {
  std::string out;
  // 250 Hz at 200,000 points per second for 0.5 s is 100,000 points, or 800 points per period.
  ASSERT_EQ(Run("dac wave 0 --shape square --hz 250 --rate 200000 --seconds 0.5 --sim-state", out, false), 0) << out;
  unsigned long long points = 0;
  unsigned checksum = 0;
  // The %*f skips the elapsed time, so a result of 2 means both the point count and the checksum
  // were read.
  ASSERT_EQ(std::sscanf(out.c_str(), "done: %llu points sent in %*f s, checksum %u", &points, &checksum), 2) << out;
  EXPECT_EQ(points, 100000u);
  EXPECT_NE(out.find("output clock 200000.000 Hz"), std::string::npos) << out;
  const std::size_t at = out.find("device state: \"analog_out\":");
  ASSERT_NE(at, std::string::npos) << out;
  // parse reads from that brace to the end of the output, so the state object has to be the last
  // thing the tool prints.
  const auto state = nlohmann::json::parse(out.substr(out.find('{', at)));
  EXPECT_EQ(state["points"], points);
  EXPECT_EQ(state["checksum"], checksum);
  EXPECT_EQ(state["underruns"], 0);
  EXPECT_EQ(state["end_played"], true);
  // Half of each period at full scale.
  EXPECT_EQ(checksum, 50000u * 4095u);
}

TEST_F(DacToolTest, LibraryFailuresNameTheFunctionAndTheCode) {
  struct Case {
    const char* args;
    std::string text;
  };
  // The error code and its name come from Platform.h, not from literals like the other cases.
  const std::string missingFolder = " (error " + std::to_string(kavrix::test::kMissingFolderError) + ", " +
                                    kavrix::test::kMissingFolderErrorName + ", from DACSetChannelCal)";
  const Case cases[] = {
      {"dac set 1 8 5", "kavrix: the output channel is past what device 1 has (error 487, ERROR_INVALID_ADDRESS, from DACDirect)"},
      {"dac range 1 2", "device 1 has no selectable output range (error 1349, ERROR_BAD_TOKEN_TYPE, from DACSetBoardRange)"},
      {"dac cal 2 0 /no/such/table.txt", missingFolder},
      {"dac cal 1 0 :1TO1:", "device 1 has no output calibration tables (error 1349, ERROR_BAD_TOKEN_TYPE, from DACSetChannelCal)"},
      {"dac wave 3 --seconds 0.01", "device 3 has no analog output stream (error 1349, ERROR_BAD_TOKEN_TYPE, from DACOutputOpen)"},
      {"dac wave 0 --rate 100", "kavrix: device 0 cannot run its output clock at that rate (error 87, ERROR_INVALID_PARAMETER, from DACOutputOpen)"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Exit code 1 marks a failure that the library reported, and its message must name the
    // function, the code and the code's symbolic name.
    EXPECT_EQ(Run(c.args, out), 1) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
  }
}

TEST_F(DacToolTest, SuccessfulCommandsPrintNothingAndExitZero) {
  for (const char* args : {"dac set 1 7 0x8000", "dac range 2 3", "dac cal 2 15 :1TO1:", "dac cal 2 0 :NONE:"}) {
    std::string out;
    EXPECT_EQ(Run(args, out, false), 0) << args << "\n" << out;
    EXPECT_EQ(out, "") << args;
  }
}

TEST_F(DacToolTest, UsageErrorsAreRefusedBeforeTheDevice) {
  // 70000 does not fit in 16 bits, the second command lacks its value, triangle is refused as a
  // shape, and zero seconds gives nothing to play. Each must fail with a code other than 1 and
  // without the library's failure text.
  for (const char* args : {"dac set 1 0 70000", "dac set 1 0", "dac wave 0 --shape triangle", "dac wave 0 --seconds 0"}) {
    std::string out;
    const int code = Run(args, out);
    EXPECT_NE(code, 0) << args;
    EXPECT_NE(code, 1) << args << ": not a library failure\n" << out;
    EXPECT_EQ(out.find("failed: error"), std::string::npos) << args << "\n" << out;
  }
}

}  // namespace
