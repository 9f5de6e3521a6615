// The kavrix dio, ctr and wdg commands on the simulator's default bench (device 0:
// 4-byte port, three counter blocks on a 3 MHz clock, newer firmware).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/SimFixture.h"
#include "support/ToolRunner.h"

namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun Tool(const std::string& args) {
  ToolRun r;
  r.status = kavrix::test::RunTool("--sim " + args, r.out, true);
  return r;
}

TEST(DigitalToolTest, CommandsPrintWhatTheDeviceDid) {
  KAVRIX_SKIP_WITHOUT_DEFAULT_BENCH();
  struct Case {
    const char* args;
    bool ok;
    const char* output;
  } cases[] = {
      {"dio read 0", true, "port: 00000000\n"},
      {"dio read 0 --byte 3 --binary", true, "byte 3: 00000000\n"},
      {"dio write 0 --bit 31 1", true, "written\n"},
      {"dio write 0 --bit 32 1", false, "--bit: bit 32 is past the port: device 0 has 32 lines, bits 0 to 31\n"},
      {"dio write 0 0102", false, "the port takes 4 bytes"},
      {"ctr freq 0 0 1000", true, "programmed 1000 Hz\n"},
      {"ctr freq 0 1 3000000", true, "programmed 750000 Hz\n"},
      {"ctr freq 0 0 0", true, "stopped\n"},
      {"ctr mode 0 0 2 6", false, "kavrix: MODE: a counter mode is 0 to 5, not 6\n"},
      {"ctr read 0 0 2 --status", true, "status 0x70 (01110000)\n"},
      {"wdg config 0 2.5 C0DE", true, "configured\n"},
      {"wdg pet 0", true, "petted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status == 0, c.ok) << r.out;
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
  }
}

// dio config's mask has a bit per group of 8 lines: 0b0001 makes only lines 0 to 7 outputs,
// so only byte 0 of the data shows on the port; the other groups stay inputs (they read 0
// on this bench).
TEST(DigitalToolTest, ConfigMaskIsOneBitPerGroupOfEightLines) {
  KAVRIX_SKIP_WITHOUT_DEFAULT_BENCH();
  struct Case {
    const char* mask;
    const char* port;
  } cases[] = {{"0b0001", "port: AA000000\n"}, {"0b0011", "port: AA550000\n"}, {"0xF", "port: AA55C33C\n"}, {"0", "port: 00000000\n"}};
  // Both commands in one run of the tool (a script file), so that the configuration holds
  // for the read: every run starts on a fresh default bench.
  const std::filesystem::path script = std::filesystem::temp_directory_path() / "kavrix-dio-mask-test.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    std::ofstream(script) << "dio config 0 " << c.mask << " AA55C33C\ndio read 0\n";
    const ToolRun r = Tool("run " + script.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.port), std::string::npos) << r.out;
  }
  std::filesystem::remove(script);
  // A bit for a fifth group on a 32-line port is refused before anything is sent.
  const ToolRun r = Tool("dio config 0 0x1F AA55C33C");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("device 0 has 4 groups (32 lines), so the mask is 0 to 0xF, not 0x1F"), std::string::npos) << r.out;
}

}  // namespace
