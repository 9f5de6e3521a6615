// The README's examples of the tool's conventions run as written and succeed.
#include <fstream>
#include <sstream>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

// The indented example lines of the README's tool section that run kavrix.
std::vector<std::string> Examples() {
  std::ifstream in(std::string(KAVRIX_FIXTURES) + "/../../README.md");
  std::vector<std::string> found;
  bool inToolSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inToolSection = line == "## The kavrix tool";
    if (inToolSection && line.rfind("    ", 0) == 0 && line.find("kavrix --sim") != std::string::npos)
      found.push_back(line.substr(4));
  }
  return found;
}

using ReadmeExamplesTest = ToolConventionTest;

TEST_F(ReadmeExamplesTest, ToolExamplesRun) {
  const auto examples = Examples();
  ASSERT_GE(examples.size(), 3u) << "the README's tool section shows its conventions with examples";
  for (std::string example : examples) {
    SCOPED_TRACE(example);
    const std::string shown = example;
    const std::string tool = KAVRIX_TOOL_PATH;  // ends in "kavrix" itself: search on after it
    for (auto at = example.find("kavrix --sim"); at != std::string::npos; at = example.find("kavrix --sim", at + tool.size()))
      example.replace(at, 6, tool);
    // As a file for sh: the examples hold quotes of their own.
    const std::string script = Write("example.sh", example + "\n");
    std::string out;
    EXPECT_EQ(RunShell(std::string("env ") + kNoSimulator + " sh " + script + " 2>&1", out), 0) << out;
    EXPECT_FALSE(out.empty()) << shown;
  }
}

}  // namespace
}  // namespace kavrix::test
