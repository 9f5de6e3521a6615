// One set of exit codes for every command, usage errors included, and help for a
// mistyped command name.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using ExitCodeTest = ToolConventionTest;

// The codes checked are 0 for success, 1 for a library failure, 2 for a command line the tool
// rejects and 3 when a search finds nothing; the help text must list them, 130 included.
TEST_F(ExitCodeTest, EveryOutcomeHasItsCode) {
  struct Case {
    // says is a fragment the output must contain, so two cases can check one command for two
    // different lines.
    const char* args;
    int exit;
    const char* says;
  } cases[] = {
      {"--version", 0, "kavrix 0.1"},
      {"--help", 0, "130 interrupted"},
      {"--sim list", 0, "0x8001"},
      {"--sim info 7", 1, "ERROR_FILE_NOT_FOUND"},
      {"--sim find --serial 0x9999", 3, "no device found"},
      {"--sim dio reed 0", 2, "did you mean 'kavrix dio read'?"},
      {"--sim dio reed 0", 2, "are: config read write"},
      {"--sim lsit", 2, "did you mean 'kavrix list'?"},
      {"--bench x.json frobnicate", 2, "unknown command 'kavrix frobnicate'"},
      {"--sim", 2, "kavrix: a command is missing\nkavrix: `kavrix --help` shows how it is used\n"},
      {"--sim dio", 2, "kavrix: a command is missing\nkavrix: `kavrix dio --help` shows how it is used\n"},
      {"--sim dio read", 2, "DEV"},
      {"--sim dio read 0 --bit", 2, "--bit"},
      {"--sim dio read 0 --colour red", 2, "--colour"},
      {"--sim ctr mode 0 0 0 x", 2, "MODE"},
      {"--sim adc range 0 8", 2, "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    // The output is printed with any failure, so a wrong code can be traced to what the tool said.
    EXPECT_EQ(Run("", c.args, out), c.exit) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kavrix::test
