// The identity commands of the kavrix tool, run as a user would run them.

#include <cstdio>
#include <fstream>

#include "support/Platform.h"
#include "support/SimFixture.h"
#include "support/ToolRunner.h"

namespace kavrix::test {
namespace {

// Each test writes its own bench file into the temp directory and removes it afterwards. The
// process id in the file name keeps parallel runs of the suite from sharing a file.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_ = ::testing::TempDir() + "identity_tool_bench_" + std::to_string(ProcessId()) + ".json";
    // Slot 0 is the legacy-driver 0x8070 with a serial, a name and three custom bytes at 0x1E10;
    // slot 1 is the firmware-driver 0x0040.
    std::ofstream(bench_) << R"({"devices": [
      {"pid": "0x8070", "driver": "legacy", "serial": "0x1234", "name": "Flash device", "eeprom": {"0x1E10": "C0FFEE"}},
      {"pid": "0x0040", "driver": "firmware"}]})";
  }
  void TearDown() override { std::remove(bench_.c_str()); }
  // Runs the tool on the bench; returns its exit code and standard output.
  int Run(const std::string& args, std::string& out) { return RunTool("--bench " + bench_ + " " + args, out, true); }
  std::string bench_;
};

TEST_F(ToolTest, InfoShowsIdentityAndCapabilities) {
  std::string out;
  // The serial is printed as 16 zero-padded hex digits, so 0x1234 shows as 0x0000000000001234.
  ASSERT_EQ(Run("info 0", out), 0) << out;
  for (const char* text : {"0x8070", "Flash device", "0x0000000000001234", "digital ports:  2", "flash:          2 MiB"})
    EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << out;
  EXPECT_NE(Run("info 5", out), 0);
  EXPECT_NE(out.find("ERROR_FILE_NOT_FOUND"), std::string::npos) << out;
}

TEST_F(ToolTest, FindAndEepromRead) {
  std::string out;
  ASSERT_EQ(Run("find --eeprom 0x1E10 C0FFEE", out), 0) << out;
  EXPECT_EQ(out, "0\n");
  // The tool exits with code 3 when no device matches.
  EXPECT_EQ(Run("find --serial 0x9999", out), 3) << "nothing found\n" << out;
  ASSERT_EQ(Run("eeprom read 0 0x1E10 4", out), 0) << out;
  // The bench sets only three bytes at 0x1E10, so the fourth byte reads FF.
  EXPECT_EQ(out, "0x001E10  C0 FF EE FF\n");
  EXPECT_NE(Run("flash erase 0 32", out), 0);
  EXPECT_NE(out.find("ERROR_SEEK"), std::string::npos) << out;
}

TEST_F(ToolTest, FirmwareUploadCountsTheLoadedDevices) {
  const std::string list = ::testing::TempDir() + "identity_tool_list_" + std::to_string(ProcessId()) + ".txt";
  // A line starting with ';' is a comment. "0040=" maps that PID to a hex file, and
  // KAVRIX_FIXTURES is joined to the path as adjacent string literals.
  std::ofstream(list) << "; firmware of the waiting devices\n0040=" KAVRIX_FIXTURES "/firmware/small.hex\n";
  std::string out;
  const int r = Run("firmware upload " + list, out);
  // The list is removed before the asserts, so a failing assert leaves no file behind.
  std::remove(list.c_str());
  ASSERT_EQ(r, 0) << out;
  // Only the firmware-driver device (0x0040) takes the upload, hence one.
  EXPECT_EQ(out, "1 device loaded\n");
}

}  // namespace
}  // namespace kavrix::test
