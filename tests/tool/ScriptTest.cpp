// kavrix run: the lines of a script in one process, so what one line sets the next one sees.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using ScriptTest = ToolConventionTest;

TEST_F(ScriptTest, ConfigureThenMeasureInOneProcess) {
  const std::string script = Write("setup.txt",
                                   "# set the custom area and a port byte, then read them back\n"
                                   "eeprom write 0 0x1E10 C0FFEE\n"
                                   "\n"
                                   "dio config 0 0xF 00000000\n"
                                   "   dio write 0 0xA5 --byte 1\n"
                                   "eeprom read 0 0x1E10 3\r\n"
                                   "dio read 0 --byte 1\n");
  std::string out;
  ASSERT_EQ(Run("", "--sim run " + script, out), 0) << out;
  // The dump line shows the address padded to six hex digits and then the bytes, and it shows C0
  // FF EE only if the earlier write in this same process is still there.
  EXPECT_NE(out.find("0x001E10  C0 FF EE"), std::string::npos) << "a fresh bench would read FF\n" << out;
  EXPECT_NE(out.find("byte 1: 0xA5"), std::string::npos) << out;
}

TEST_F(ScriptTest, ReadByteCopiesBackIntoWrite) {
  // The byte dio read prints is a VALUE dio write takes as it stands.
  std::string out;
  const std::string config = "dio config 0 0xF 00000000\n";
  // `run -` reads the script from standard input, which the shell fills from the written file.
  // Each Run is a separate process starting from a fresh bench, so both scripts repeat the same
  // config line.
  ASSERT_EQ(Run("", "--sim run - < " + Write("a.txt", config + "dio write 0 0x5A --byte 2\ndio read 0 --byte 2\n"), out), 0)
      << out;
  const auto at = out.find("byte 2: ");
  ASSERT_NE(at, std::string::npos) << out;
  // Skipping eight characters passes over "byte 2: ", and the length runs to that line's newline,
  // so "byte 2: 0x5A\n" leaves "0x5A".
  const std::string printed = out.substr(at + 8, out.find('\n', at) - at - 8);
  EXPECT_EQ(printed, "0x5A");
  // The printed text goes into the second script unchanged, so a format that write cannot parse
  // fails here.
  ASSERT_EQ(Run("", "--sim run - < " + Write("b.txt", config + "dio write 0 " + printed + " --byte 3\ndio read 0 --byte 3\n"), out),
            0)
      << out;
  EXPECT_NE(out.find("byte 3: 0x5A"), std::string::npos) << out;
}

TEST_F(ScriptTest, FailuresStopTheScriptUnlessToldToGoOn) {
  const std::string script = Write("broken.txt", "dio write 0 1 --bit 3\ndio reed 0\nctr read 0 0 0\ninfo 9\nlist\n");
  struct Case {
    std::string args;
    int exit;
    std::vector<std::string> says, saysNot;
  } cases[] = {
      {"--sim run " + script, 2, {"written", "line 2 (dio reed 0) ended with exit code 2", "did you mean"},
       {"value", "0x8001"}},
      {"--sim run --keep-going " + script, 2, {"written", "line 2", "line 4 (info 9) ended with exit code 1", "0x8001"}, {}},
      {"--sim run " + (dir_ / "none.txt").string(), 2, {"cannot read the script"}, {}},
      {"run " + script, 3, {"--sim"}, {"written"}},
      {"--sim run - < " + Write("nested.txt", "--bench x.json list\n"), 2, {"cannot choose the devices"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run("", c.args, out), c.exit) << out;
    for (const auto& text : c.says) EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << out;
    for (const auto& text : c.saysNot) EXPECT_EQ(out.find(text), std::string::npos) << text << " in\n" << out;
  }
}

}  // namespace
}  // namespace kavrix::test
