// Recordings that a user can leave running: ended by SIGTERM or SIGHUP as by Ctrl-C (the
// data under the target's name, a line saying how much, the signal's exit code), data in
// the file within a second at any rate, a pipe fed block by block, a full disk said with
// the system's reason and what was written kept, and files that are replaced only when
// asked.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

long long CountLines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class RecordingTest : public ToolConventionTest {
 protected:
  // The bytes in the files of the scratch folder whose names start with `prefix` (the
  // temporary file beside a target).
  std::uintmax_t BytesStarting(const std::string& prefix) const {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) bytes += e.file_size();
    return bytes;
  }
  bool NoneStarting(const std::string& prefix) const { return BytesStarting(prefix) == 0 && !Any(prefix); }
  bool Any(const std::string& prefix) const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Waits until `ready` holds, polling; false after `limit`.
  template <typename P>
  static bool WaitUntil(P ready, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!ready()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The tool on the default bench through the shell: exit code, standard error in `err`.
  int Shell(const std::string& command, std::string& err) const {
    const fs::path errFile = dir_ / "shell.err";
    std::string none;
    const int code = RunShell(command + " 2>" + errFile.string(), none);
    err = ReadFile(errFile);
    return code;
  }
};

// The three recordings on the default bench (device 2 converts, device 3 streams), long
// enough to be ended by the signal.
struct Recording {
  const char* name;
  std::vector<std::string> args;
  bool csv;  // rows with a header, 16 samples a row; else 16-bit words
};

const std::vector<Recording>& Recordings() {
  static const std::vector<Recording> recordings = {
      {"adc stream", {"adc", "stream", "2", "--rate", "2000", "--seconds", "60"}, true},
      {"adc acquire", {"adc", "acquire", "2", "--bytes", "100000000", "--rate", "50000"}, false},
      {"dio stream read", {"dio", "stream", "3", "read", "--count", "100000000", "--rate", "100000"}, false},
  };
  return recordings;
}

TEST_F(RecordingTest, SigtermAndSighupEndARecordingAsCtrlCDoes) {
  struct Signal {
    int number;
    int exit;
    const char* name;
  };
  const Signal signals[] = {{SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
  for (const auto& r : Recordings()) {
    for (const auto& s : signals) {
      SCOPED_TRACE(std::string(r.name) + " " + s.name);
      const fs::path file = dir_ / "rec.bin", errFile = dir_ / "rec.err";
      std::vector<std::string> args = {"--sim"};
      args.insert(args.end(), r.args.begin(), r.args.end());
      args.insert(args.end(), {"--out", file.string()});
      const int pid = SpawnTool(args, "/dev/null", errFile.string());
      ASSERT_GT(pid, 0);
      // Data has reached the file beside the target (the acquisition's file has its whole
      // size at once: its first bytes are looked at).
      const bool arrived = WaitUntil(
          [&] {
            for (const auto& e : fs::directory_iterator(dir_)) {
              if (e.path().filename().string().rfind(".rec.bin.", 0) != 0) continue;
              std::string head(64, '\0');
              std::ifstream(e.path(), std::ios::binary).read(head.data(), 64);
              if (head.find_first_not_of('\0') != std::string::npos) return true;
            }
            return false;
          },
          std::chrono::seconds(10));
      ::kill(pid, s.number);
      const int code = WaitTool(pid);
      const std::string err = ReadFile(errFile);
      ASSERT_TRUE(arrived) << err;
      EXPECT_EQ(code, s.exit) << err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(err, m, std::regex(std::string(R"(interrupted after (\d+) samples \((\d+ scans, )?)") + s.name)))
          << err;
      const unsigned long long samples = std::stoull(m[1]);
      EXPECT_GT(samples, 0u);
      const std::string kept = ReadFile(file);
      if (r.csv) {
        EXPECT_EQ(static_cast<unsigned long long>(CountLines(kept) - 1) * 16, samples) << err;
        EXPECT_EQ(kept.back(), '\n') << "whole rows only";
      } else {
        EXPECT_EQ(kept.size(), 2 * samples) << err;
      }
      EXPECT_FALSE(Any(".rec.bin")) << "the temporary file took the target's name";
      fs::remove(file);
    }
  }
}

// At 100 scans a second the rows reach the file within a second of the start, and a
// SIGTERM after 5 s leaves the 500 scans of those 5 s under the target's name.
TEST_F(RecordingTest, ASlowStreamIsInTheFileAsItGoesAndKeptOnSigterm) {
  const fs::path csv = dir_ / "x.csv", errFile = dir_ / "x.err";
  const int pid = SpawnTool({"--sim", "adc", "stream", "2", "--rate", "100", "--seconds", "100", "--out", csv.string()},
                            "/dev/null", errFile.string());
  ASSERT_GT(pid, 0);
  const auto start = Clock::now();
  // The header and the first rows: well over the header's bytes.
  const bool early = WaitUntil([&] { return BytesStarting(".x.csv.") > 300; }, std::chrono::milliseconds(1500));
  std::this_thread::sleep_until(start + std::chrono::seconds(5));
  ::kill(pid, SIGTERM);
  const int code = WaitTool(pid);
  const std::string err = ReadFile(errFile);
  EXPECT_TRUE(early) << "no rows in the file 1.5 s after the start\n" << err;
  EXPECT_EQ(code, 143) << err;
  const long long rows = CountLines(ReadFile(csv)) - 1;
  EXPECT_NEAR(rows, 500, 20) << err;
  EXPECT_NE(err.find("interrupted after " + std::to_string(rows * 16) + " samples (" + std::to_string(rows) +
                     " scans, SIGTERM); they are in " + csv.string()),
            std::string::npos)
      << err;
}

// A pipe gets each block as it comes: `head` has its three lines long before the stream's
// 5 seconds, and the stream ends when the pipe is closed.
TEST_F(RecordingTest, APipeSeesTheScansAsTheyCome) {
  const auto start = Clock::now();
  std::string out;
  ASSERT_EQ(RunShell(std::string(KAVRIX_TOOL_PATH) + " --sim adc stream 2 --rate 10 --seconds 5 --out - 2>/dev/null | head -n 3",
                     out),
            0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT(seconds, 2.0) << out;
  ASSERT_EQ(CountLines(out), 3) << out;
  EXPECT_EQ(out.rfind("scan,ch0_counts,ch1_counts,", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1, 2), "0,") << out;

  // The digital stream and the acquisition too: their first words long before the end.
  for (const std::string args : {"dio stream 3 read --count 100000 --rate 10000", "adc acquire 2 --bytes 320000 --rate 1000"}) {
    SCOPED_TRACE(args);
    const auto begin = Clock::now();
    ASSERT_EQ(RunShell(std::string(KAVRIX_TOOL_PATH) + " --sim " + args + " --out - 2>/dev/null | head -c 64 | wc -c", out),
              0);
    EXPECT_EQ(out.substr(0, out.find_first_of(" \n")), "64") << out;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 3.0) << "a 10-second recording";
  }
}

// A full disk (the full device; a file-size limit on a regular file) ends the recording
// with the system's reason and exit 1, keeping what was written before it.
TEST_F(RecordingTest, AFullDiskEndsTheRunAndKeepsWhatWasWritten) {
  std::string err;
  // /dev/full: every write fails with "No space left on device".
  for (const std::string args : {"adc stream 2 --rate 1000 --seconds 2", "dio stream 3 read --count 50000",
                                 "adc acquire 2 --bytes 64000 --rate 20000 --format csv"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Shell(std::string(KAVRIX_TOOL_PATH) + " --sim " + args + " --out /dev/full", err), 1) << err;
    EXPECT_NE(err.find("kavrix: cannot write /dev/full: No space left on device"), std::string::npos) << err;
  }
  // A file-size limit of 64 KiB: the write past it fails with "File too large", and the
  // whole rows (or words) before it stay under the target's name.
  struct Case {
    std::string args;
    bool csv;
  } cases[] = {
      {"adc stream 2 --rate 5000 --seconds 10", true},
      {"dio stream 3 read --count 1000000 --rate 100000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path file = dir_ / "limited.out";
    const auto start = Clock::now();
    EXPECT_EQ(Shell("(ulimit -f 64; " + std::string(KAVRIX_TOOL_PATH) + " --sim " + c.args + " --out " + file.string() + ")",
                    err),
              1)
        << err;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 8.0) << "the run ended at the failure";
    EXPECT_NE(err.find("kavrix: cannot write " + file.string() + ": File too large; the "), std::string::npos) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(the (\d+) bytes written before it are kept)"))) << err;
    const std::string kept = ReadFile(file);
    EXPECT_EQ(kept.size(), std::stoull(m[1])) << err;
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LE(kept.size(), 65536u);
    if (c.csv) {
      EXPECT_EQ(kept.back(), '\n') << "whole rows only";
      EXPECT_EQ(kept.rfind("scan,", 0), 0u);
    } else {
      EXPECT_EQ(kept.size() % 2, 0u) << "whole words only";
    }
    EXPECT_FALSE(Any(".limited.out")) << "no temporary file left";
    fs::remove(file);
  }
}

// An existing file is replaced only by a recording with data; --no-clobber refuses it before
// anything starts, and keeps a new file of that name.
TEST_F(RecordingTest, NoClobberRefusesAnExistingFileUpFront) {
  const std::string keep = Write("keep.csv", "earlier data");
  std::string err;
  for (const std::string args : {"adc stream 2 --rate 1000 --seconds 0.2", "adc acquire 2 --bytes 3200 --rate 20000",
                                 "dio stream 3 read --count 3000"}) {
    SCOPED_TRACE(args);
    const auto start = Clock::now();
    EXPECT_EQ(Shell(std::string(KAVRIX_TOOL_PATH) + " --sim " + args + " --no-clobber --out " + keep, err), 2) << err;
    EXPECT_NE(err.find("kavrix: " + keep + " exists and --no-clobber keeps it"), std::string::npos) << err;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0) << "refused before anything ran";
    EXPECT_EQ(ReadFile(keep), "earlier data");
    EXPECT_FALSE(Any(".keep.csv"));
    // A new name is written as always.
    const fs::path fresh = dir_ / "fresh.out";
    EXPECT_EQ(Shell(std::string(KAVRIX_TOOL_PATH) + " --sim " + args + " --no-clobber --out " + fresh.string(), err), 0)
        << err;
    EXPECT_GT(fs::file_size(fresh), 0u);
    fs::remove(fresh);
  }
  // Without it, a recording with data replaces the file.
  EXPECT_EQ(Shell(std::string(KAVRIX_TOOL_PATH) + " --sim adc stream 2 --rate 1000 --seconds 0.2 --out " + keep, err), 0)
      << err;
  EXPECT_EQ(ReadFile(keep).rfind("scan,ch0_counts", 0), 0u);
}

// The header says counts or volts; --time adds the seconds since the first scan, the scan
// number over the rate.
TEST_F(RecordingTest, CsvHeadersSayTheUnitAndTimeIsSecondsSinceTheFirstScan) {
  struct Case {
    std::string args;
    std::string header;  // its start
    double hz;           // the seconds column's rate; 0 without one
  } cases[] = {
      {"adc stream 2 --rate 1000 --seconds 0.1", "scan,ch0_counts,ch1_counts,", 0},
      {"adc stream 2 --rate 1000 --seconds 0.1 --volts", "scan,ch0_volts,ch1_volts,", 0},
      {"adc stream 2 --rate 1000 --seconds 0.1 --time", "scan,seconds,ch0_counts,", 1000},
      {"adc stream 2 --rate 250 --seconds 0.2 --volts --time", "scan,seconds,ch0_volts,", 250},
      {"adc acquire 2 --bytes 3200 --rate 2000 --format csv", "scan,ch0_counts,", 0},
      {"adc acquire 2 --bytes 3200 --rate 2000 --format csv --volts --time", "scan,seconds,ch0_volts,", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path file = dir_ / "t.csv";
    std::string err;
    ASSERT_EQ(Shell(std::string(KAVRIX_TOOL_PATH) + " --sim " + c.args + " --out " + file.string(), err), 0) << err;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind(c.header, 0), 0u) << line;
    long long rows = 0;
    while (std::getline(in, line)) {
      const long long scan = std::stoll(line);
      ASSERT_EQ(scan, rows) << line;
      if (c.hz > 0) {
        const double seconds = std::stod(line.substr(line.find(',') + 1));
        ASSERT_NEAR(seconds, scan / c.hz, 1e-9) << line;
      }
      ++rows;
    }
    EXPECT_EQ(rows, c.args.find("acquire") != std::string::npos ? 100 : static_cast<long long>(c.args.find("250") != std::string::npos ? 50 : 100));
  }
  std::string err;
  EXPECT_EQ(Shell(std::string(KAVRIX_TOOL_PATH) + " --sim adc acquire 2 --bytes 3200 --format csv --time --out -", err), 2);
  EXPECT_NE(err.find("--time"), std::string::npos) << err;
}

}  // namespace
}  // namespace kavrix::test
