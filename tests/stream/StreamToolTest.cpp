// The kavrix tool's stream and pulse commands, run on a bench of their own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include "support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a bench file in a temporary folder named after the process id: device 0 streams a
// two-value pattern, device 1 has no dio_stream key.
class StreamToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavrix-stream-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bench.json") << R"({"devices": [
      {"pid": "0x800C", "driver": "winusb", "dio_stream": {"pattern": [4660, 43981]}},
      {"pid": "0x8020", "driver": "winusb"}]})";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs the tool with the bench; its exit code and standard output.
  int Run(const std::string& args, std::string& out) {
    return kavrix::test::RunTool("--bench " + (dir_ / "bench.json").string() + " " + args, out);
  }
  fs::path dir_;
};

TEST_F(StreamToolTest, ReadStreamLandsInTheFileInOrder) {
  std::string out;
  const fs::path file = dir_ / "points.bin";
  // The summary goes to standard error, beside the data's file.
  ASSERT_EQ(kavrix::test::RunTool("--bench " + (dir_ / "bench.json").string() + " dio stream read 0 --points 100001 --clock 4000000 --out " +
                                      file.string(),
                                  out, true),
            0)
      << out;
  // The summary can be found in `out` only because RunTool was called with withErrors true, which
  // merges standard error into it.
  EXPECT_NE(out.find("100001 points in"), std::string::npos) << out;
  std::ifstream f(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Two bytes per point: 100001 points make 200002 bytes.
  ASSERT_EQ(bytes.size(), 200002u);
  for (std::size_t i = 0; i < 100001; ++i) {
    // Each point is rebuilt low byte first; the pattern alternates, so even indices hold 4660 and
    // odd ones 43981.
    const unsigned p = static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8;
    ASSERT_EQ(p, i % 2 ? 43981u : 4660u) << i;
  }
}

TEST_F(StreamToolTest, FailuresEndWithAnErrorCode) {
  std::string out;
  // Device 1 has no stream, and the tool is expected to exit with exactly 1.
  EXPECT_EQ(Run("dio stream read 1 --points 10", out), 1) << "no stream on the gate device";
  EXPECT_NE(Run("dio stream write 0 --in " + (dir_ / "missing.bin").string(), out), 0);
  // Only a nonzero exit is required for an option read does not take.
  EXPECT_NE(Run("dio stream read 0 --in x", out), 0);
}

TEST_F(StreamToolTest, PulseWithoutASteadyCounterReportsNoMeasurement) {
  std::string out;
  // Run discards standard error, so `out` holds only the single standard-output line compared
  // below.
  ASSERT_EQ(Run("ctr pulse 1 4 --wait 50", out), 3) << "nothing measured";
  EXPECT_EQ(out, "counter 4: no measurement\n");
  // Counter 15 is expected to be refused with exit code 1 rather than waited on.
  EXPECT_EQ(Run("ctr pulse 1 15", out), 1) << "no such counter";
}

}  // namespace
