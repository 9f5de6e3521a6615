// firmware upload takes the product IDs as `list` prints them, names every line it cannot
// use, and says so by its exit code when nothing was loaded.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using FirmwareUploadTest = ToolConventionTest;

// Every case runs firmware upload against one device waiting with product ID 0x0040. The tool
// exits 0 with a load count when it is loaded and 3 when nothing is.
TEST_F(FirmwareUploadTest, ListLinesAndThePidOption) {
  const std::string bench = Write("bench.json", R"({"devices": [{"pid": "0x0040", "driver": "firmware"}]})");
  const std::string hex = std::string(KAVRIX_FIXTURES) + "/firmware/small.hex";
  // A fixture the tool must reject as not an Intel HEX file.
  const std::string noColon = std::string(KAVRIX_FIXTURES) + "/firmware/missing-colon.hex";
  struct Case {
    const char* name;
    std::string list;  // the list file's text; empty: `args` alone
    std::string args;
    int code;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"as list prints it", "0x0040=" + hex + "\n", "", 0, {"1 device loaded"}},
      {"the library's bare hex", "; comment\n0040=" + hex + "\n", "", 0, {"1 device loaded"}},
      {"the running product ID", "0x8040=" + hex + "\n", "", 0, {"1 device loaded"}},
      {"--pid", "", "--pid 0x0040 " + hex, 0, {"1 device loaded"}},
      {"no device waits for it", "0x0041=" + hex + "\n", "", 3, {"0 devices loaded", "no device waits"}},
      {"every bad line named",
       "0x12345=" + hex + "\nnonsense\n0x0040=\n\n0x0040=" + hex + ".missing\n0x0040=" + noColon + "\nzz=" + hex + "\n",
       "",
       3,
       {"line 1: product ID 0x12345 is above 0xFFFF", "line 2: no '='", "line 3: no HEX file after '='",
        "line 5: cannot read " + hex + ".missing", "line 6: " + noColon + " is not an Intel HEX file",
        "line 7: 'zz' is not a product ID", "nothing loaded"}},
      {"--pid with a bad file", "", "--pid 0x0040 " + noColon, 3, {"--pid line 1:", "nothing loaded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with list text writes it to a file and passes only that file's path; otherwise the
    // case's own arguments, such as --pid, are used.
    const std::string args = c.list.empty() ? c.args : Write("list.txt", c.list);
    std::string out;
    EXPECT_EQ(Run("", "--bench " + bench + " firmware upload " + args, out), c.code) << out;
    for (const auto& s : c.says) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
  }
}

}  // namespace
}  // namespace kavrix::test
