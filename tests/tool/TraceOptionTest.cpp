// kavrix --trace FILE: the library's trace for one run of the tool.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using TraceOptionTest = ToolConventionTest;

std::vector<nlohmann::json> TraceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Both spellings write what the run sent: the port write reaches the file as the control
// transfer that carried it, numbered in order, on the device index the command named.
TEST_F(TraceOptionTest, WritesTheRunsTransfers) {
  int run = 0;
  for (const std::string option : {"--trace ", "--trace="}) {
    SCOPED_TRACE(option);
    const std::string path = (dir_ / ("trace" + std::to_string(++run) + ".jsonl")).string();
    std::string out;
    ASSERT_EQ(Run("", option + path + " --sim dio write 0 A5000000", out), 0) << out;
    const auto lines = TraceLines(path);
    ASSERT_FALSE(lines.empty()) << "no trace written";
    std::uint64_t seq = 0;
    bool write = false;
    for (const auto& l : lines) {
      EXPECT_EQ(l["seq"].get<std::uint64_t>(), ++seq) << l.dump();
      EXPECT_TRUE(l.contains("kind") && l.contains("dev")) << l.dump();
      if (l["kind"] == "control" && l["dir"] == "out" && l["dev"] == 0 && l["data"].get<std::string>().find("A5") == 0)
        write = true;
    }
    EXPECT_TRUE(write) << "the port write is not in the trace";
  }
}

// A run without the option leaves the file alone, and a file that cannot be made costs the
// run nothing.
TEST_F(TraceOptionTest, OnlyWhenAskedAndNeverInTheWay) {
  const std::string path = (dir_ / "untouched.jsonl").string();
  std::string out;
  ASSERT_EQ(Run("", "--sim dio write 0 A5000000", out), 0) << out;
  EXPECT_FALSE(std::ifstream(path).good());
  const std::string nowhere = (dir_ / "no_such_folder" / "trace.jsonl").string();
  EXPECT_EQ(Run("", "--trace " + nowhere + " --sim dio write 0 A5000000", out), 0) << out;
  EXPECT_FALSE(std::ifstream(nowhere).good());
}

}  // namespace
}  // namespace kavrix::test
