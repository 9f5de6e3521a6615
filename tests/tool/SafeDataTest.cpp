// Captures keep their data: written beside the target as it arrives and renamed at the
// end, an earlier file left alone when the device is wrong, the partial capture kept on
// Ctrl-C, and `--out -` carrying the data only.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class SafeDataTest : public ToolConventionTest {
 protected:
  // Files of the scratch folder whose names start with `prefix`.
  std::vector<fs::path> FilesStarting(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
  }
  // Runs the tool on the default bench: exit code, standard output (byte for byte),
  // standard error.
  int RunSim(const std::string& args, std::string& out, std::string& err) const {
    const fs::path outFile = dir_ / "stdout.bin", errFile = dir_ / "stderr.txt";
    std::string none;
    const int code = RunShell(std::string(KAVRIX_TOOL_PATH) + " --sim " + args + " >" + outFile.string() + " 2>" +
                                  errFile.string(),
                              none);
    out = ReadFile(outFile);
    err = ReadFile(errFile);
    return code;
  }
};

// The capturing commands on the default bench (device 2 converts, device 3 streams), with
// the target's name at the end.
struct Capture {
  const char* name;
  std::string args;  // --out follows
};

const std::vector<Capture>& Captures() {
  static const std::vector<Capture> captures = {
      {"adc acquire", "adc acquire 2 --bytes 4000 --rate 20000"},
      {"adc stream", "adc stream 2 --rate 1000 --seconds 0.3 --raw"},
      {"dio stream read", "dio stream 3 read --count 3000 --rate 1000000"},  // DEV first
  };
  return captures;
}

TEST_F(SafeDataTest, AnEarlierFileStaysWhenTheDeviceOrThePathIsWrong) {
  const std::string keep = Write("keep.bin", "earlier data");
  for (const auto& c : Captures()) {
    SCOPED_TRACE(c.name);
    std::string args = c.args;
    args.replace(args.find(' ', args.find(' ') + 1) + 1, 1, "7");  // the device index
    if (std::string(c.name) == "dio stream read") args = "dio stream read 7 --count 3000";  // the older order
    std::string out, err;
    EXPECT_EQ(RunSim(args + " --out " + keep, out, err), 1) << err;
    EXPECT_NE(err.find("no device at index 7"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(keep), "earlier data");
    // A folder that does not exist: said before the device streams, nothing created.
    const std::string missing = (dir_ / "no-such-folder" / "x.bin").string();
    EXPECT_EQ(RunSim(c.args + " --out " + missing, out, err), 1) << err;
    EXPECT_NE(err.find("cannot write " + missing), std::string::npos) << err;
    EXPECT_EQ(FilesStarting(".keep.bin").size(), 0u) << "no temporary file left behind";
  }
}

TEST_F(SafeDataTest, StandardOutputCarriesTheDataOnlyAndTheFileTheSameBytes) {
  for (const auto& c : Captures()) {
    if (std::string(c.name) == "adc stream") continue;  // a timed stream: its length varies
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "capture.bin";
    std::string toFile, toOut, errFile, errOut;
    ASSERT_EQ(RunSim(c.args + " --out " + file.string(), toFile, errFile), 0) << errFile;
    EXPECT_EQ(toFile, "") << "the summary goes to standard error";
    EXPECT_NE(errFile.find("written to " + file.string()), std::string::npos) << errFile;
    ASSERT_EQ(RunSim(c.args + " --out -", toOut, errOut), 0) << errOut;
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.size(), std::string(c.name) == "adc acquire" ? 4000u : 6000u);
    EXPECT_EQ(toOut.size(), bytes.size());
    EXPECT_TRUE(toOut == bytes) << "standard output carries the file's bytes, nothing else";
    EXPECT_FALSE(fs::exists("-"));
    EXPECT_TRUE(FilesStarting(".capture.bin").empty());
  }
}

// The bulk acquisition's buffer is the file: with the process's data segment limited to
// 16 MiB, a capture of 24 MiB could not be held in memory, yet it lands whole.
TEST_F(SafeDataTest, ALargeCaptureIsNotHeldInMemory) {
  std::string out;
  const fs::path file = dir_ / "large.bin";
  const int code = RunShell("(ulimit -d 16384; " + std::string(KAVRIX_TOOL_PATH) +
                                " --sim adc acquire 2 --bytes 25165824 --rate 200000 --out " + file.string() + ") 2>&1",
                            out);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(fs::file_size(file), 25165824u);
  // Scans of the bench's 16 channel levels, in order to the last word.
  const std::string bytes = ReadFile(file);
  const auto word = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  const std::size_t last = bytes.size() / 2 - 1;
  EXPECT_EQ(word(last), word(last % 16));
  EXPECT_EQ(word(last - 1), word((last - 1) % 16));
}

// Ctrl-C ends the capture cleanly: exit 130, the summary names the samples, and the file
// under the target's name holds exactly them.
TEST_F(SafeDataTest, CtrlCKeepsThePartialCapture) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool csv;  // the file holds rows with a header, not words
  };
  const std::vector<Case> cases = {
      {"adc acquire", {"adc", "acquire", "2", "--bytes", "100000000", "--rate", "50000"}, false},
      {"dio stream read", {"dio", "stream", "read", "3", "--count", "100000000", "--rate", "100000"}, false},
      {"adc stream", {"adc", "stream", "2", "--rate", "2000", "--seconds", "60"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "part.bin", errFile = dir_ / "err.txt";
    std::vector<std::string> args = {"--sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", file.string()});
    const int pid = SpawnTool(args, "/dev/null", errFile.string());
    ASSERT_GT(pid, 0);
    // Data has reached the file beside the target: the first sample is there (the
    // acquisition's file has its whole size at once, so its bytes are looked at).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < until) {
      for (const auto& p : FilesStarting(".part.bin.")) {
        std::string head(64, '\0');
        std::ifstream(p, std::ios::binary).read(head.data(), 64);
        arrived = arrived || head.find_first_not_of('\0') != std::string::npos;
      }
      if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGINT);
    const int code = WaitTool(pid);
    const std::string err = ReadFile(errFile);
    ASSERT_TRUE(arrived) << err;
    EXPECT_EQ(code, 130) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(interrupted after (\d+) samples)"))) << err;
    const unsigned long long samples = std::stoull(m[1]);
    EXPECT_GT(samples, 0u);
    const std::string kept = ReadFile(file);
    if (c.csv) {
      // A header, then whole rows of one scan number and its 16 channels.
      const auto rows = std::count(kept.begin(), kept.end(), '\n');
      EXPECT_EQ(static_cast<unsigned long long>(rows - 1) * 16, samples) << err;
      EXPECT_EQ(kept.back(), '\n');
    } else {
      EXPECT_EQ(kept.size(), 2 * samples) << err;
    }
    EXPECT_TRUE(FilesStarting(".part.bin").empty()) << "the temporary file took the target's name";
    fs::remove(file);
  }
}

}  // namespace
}  // namespace kavrix::test
