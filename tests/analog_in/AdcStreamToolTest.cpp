// The kavrix tool's adc stream: ring acquisition into CSV or raw words, the summary
// with the samples lost, Ctrl-C, and progress lines that stay out of logs.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "support/ToolRunner.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Device 0 scans its 16 channels with channel 0 counting its own conversions; the
// others read their default levels (0.25 V + 0.05 V per channel on 0..10 V). Device 1
// has no A/D.
constexpr const char* kBench = R"({"devices": [
  {"pid": "0x8040", "driver": "winusb", "analog_in": {"0": {"sequence": true}}},
  {"pid": "0x8001", "driver": "winusb"}]})";

// The same device scanning channels 0 and 1 with four conversions each (oversample 3).
constexpr const char* kOversampledBench = R"({"devices": [
  {"pid": "0x8040", "driver": "winusb",
   "analog_in": {"0": {"sequence": true}, "config": "0000000000000000000000000000000000041003"}}]})";

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

// The scans the summary says were received, or -1.
long long SummaryScans(const std::string& err) {
  std::smatch m;
  return std::regex_search(err, m, std::regex(R"((\d+) scans received in)")) ? std::stoll(m[1]) : -1;
}

// Every gain code in turn over the 16 channels (range byte c for channel c), whole scans
// of all 16, no signal but the default levels.
constexpr const char* kRangesBench = R"({"devices": [
  {"pid": "0x8040", "driver": "winusb",
   "analog_in": {"config": "000102030405060700010203040506070004F000"}}]})";

// The channel levels the bench gives on 0..10 V, in counts as the device converts them.
constexpr unsigned kCh1Counts = 1966, kCh2Counts = 2294;

class AdcStreamToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavrix-adc-stream-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bench.json") << kBench;
    std::ofstream(dir_ / "oversampled.json") << kOversampledBench;
    std::ofstream(dir_ / "ranges.json") << kRangesBench;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Bench(const std::string& name = "bench.json") const { return "--bench " + (dir_ / name).string(); }
  // Runs the tool as a shell would, standard error into a file (not a terminal): its
  // exit code, standard output in `out`, standard error in `err`.
  int Run(const std::string& args, std::string& out, std::string& err) {
    const fs::path errFile = dir_ / "stderr.txt";
    out.clear();
    FILE* p = ::popen((std::string(KAVRIX_TOOL_PATH) + " " + args + " 2>" + errFile.string()).c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = ::pclose(p);
    err = ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the tool on this bench with `args` (standard output into a pipe) and holds the
  // reader back for 4 s, so that a ring stream overruns; then reads everything and waits.
  // The 4 s count from the stream's start (the tool's "streaming" line), not from the
  // spawn: a tool slow to start (a busy machine, an emulated processor) would otherwise
  // spend the hold-back before its stream runs, and lose less than the tests expect.
  struct HeldBackRun {
    int code;
    std::string out, err;
  };
  HeldBackRun RunHeldBack(const std::vector<std::string>& args, const std::string& errName) {
    const fs::path errFile = dir_ / errName;
    std::vector<std::string> all{"--bench", (dir_ / "bench.json").string()};
    all.insert(all.end(), args.begin(), args.end());
    HeldBackRun run{-1, {}, {}};
    int fd = -1;
    const int pid = kavrix::test::SpawnToolPiped(all, errFile.string(), fd);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    WaitUntil([&] { return ReadFile(errFile).find("streaming channels") != std::string::npos; },
              std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    run.code = kavrix::test::WaitTool(pid, 20);
    run.err = ReadFile(errFile);
    return run;
  }
  // Waits until `ready` holds, polling; false after `limit`.
  template <typename P>
  static bool WaitUntil(P ready, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto until = Clock::now() + limit;
    while (!ready()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  fs::path dir_;
};

TEST_F(AdcStreamToolTest, CsvHoldsEveryScanInOrderWithTheCountsOfTheChannels) {
  const fs::path csv = dir_ / "scans.csv";
  std::string out, err;
  ASSERT_EQ(Run(Bench() + " adc stream 0 --hz 2000 --seconds 1 --out " + csv.string(), out, err), 0) << err;
  const auto rows = Lines(ReadFile(csv));
  ASSERT_GT(rows.size(), 1000u) << err;
  EXPECT_EQ(rows[0],
            "scan,ch0_counts,ch1_counts,ch2_counts,ch3_counts,ch4_counts,ch5_counts,ch6_counts,ch7_counts,ch8_counts,"
            "ch9_counts,ch10_counts,ch11_counts,ch12_counts,ch13_counts,ch14_counts,ch15_counts");
  EXPECT_EQ(SummaryScans(err), static_cast<long long>(rows.size() - 1)) << err;
  EXPECT_NE(err.find("lost: 0 samples"), std::string::npos) << err;
  // Channel 0 counts its conversions: one a scan, so up by 1 from one row to the next.
  long long first = -1;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto f = Fields(rows[i]);
    ASSERT_EQ(f.size(), 17u) << rows[i];
    ASSERT_EQ(std::stoull(f[0]), i - 1) << rows[i];
    if (first < 0) first = std::stoll(f[1]);
    ASSERT_EQ(std::stoll(f[1]), (first + static_cast<long long>(i) - 1) % 65536) << rows[i];
    ASSERT_EQ(std::stoul(f[2]), kCh1Counts) << rows[i];
    ASSERT_EQ(std::stoul(f[3]), kCh2Counts) << rows[i];
  }
}

TEST_F(AdcStreamToolTest, VoltsAreTheChannelLevels) {
  const fs::path csv = dir_ / "volts.csv";
  std::string out, err;
  ASSERT_EQ(Run(Bench() + " adc stream 0 --hz 1000 --seconds 0.5 --volts --out " + csv.string(), out, err), 0) << err;
  const auto rows = Lines(ReadFile(csv));
  ASSERT_GT(rows.size(), 100u) << err;
  EXPECT_EQ(SummaryScans(err), static_cast<long long>(rows.size() - 1)) << err;
  const double count = 10.0 / 65536;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto f = Fields(rows[i]);
    ASSERT_EQ(f.size(), 17u) << rows[i];
    for (int c = 1; c < 16; ++c) ASSERT_NEAR(std::stod(f[c + 1]), 0.25 + 0.05 * c, count) << rows[i] << " channel " << c;
  }
}

// The stream reads volts from the ring; the counts it writes are the device's own, on
// every range: the same as a scan reports.
TEST_F(AdcStreamToolTest, CountsAreTheDevicesOnEveryRange) {
  std::string out, err;
  ASSERT_EQ(Run(Bench("ranges.json") + " adc scan 0", out, err), 0) << err;
  std::string row = "0";
  for (const auto& line : Lines(out)) row += "," + line.substr(line.find(": ") + 2);
  ASSERT_EQ(Fields(row).size(), 17u) << out;
  const fs::path csv = dir_ / "ranges.csv";
  ASSERT_EQ(Run(Bench("ranges.json") + " adc stream 0 --hz 1000 --seconds 0.2 --out " + csv.string(), out, err), 0)
      << err;
  const auto rows = Lines(ReadFile(csv));
  ASSERT_GT(rows.size(), 10u) << err;
  for (std::size_t i = 1; i < rows.size(); ++i)
    ASSERT_EQ(rows[i].substr(rows[i].find(',')), row.substr(1)) << "scan " << i - 1;
}

// Four conversions a value: the counts are their mean, and channel 0 steps by four.
TEST_F(AdcStreamToolTest, OversampledValuesAreTheMeanOfTheirConversions) {
  const fs::path csv = dir_ / "over.csv", raw = dir_ / "over.bin";
  std::string out, err;
  ASSERT_EQ(Run(Bench("oversampled.json") + " adc stream 0 --hz 2000 --seconds 0.5 --out " + csv.string(), out, err), 0)
      << err;
  EXPECT_NE(err.find("lost: 0 samples"), std::string::npos) << err;
  const auto rows = Lines(ReadFile(csv));
  ASSERT_GT(rows.size(), 100u) << err;
  EXPECT_EQ(rows[0], "scan,ch0_counts,ch1_counts");
  const double first = std::stod(Fields(rows[1])[1]);
  EXPECT_EQ(first - std::floor(first), 0.5) << "the mean of k, k+1, k+2, k+3";
  for (std::size_t i = 1; i < rows.size() && first + 4.0 * i < 65000; ++i) {
    const auto f = Fields(rows[i]);
    ASSERT_EQ(std::stod(f[1]), first + 4.0 * (i - 1)) << rows[i];
    ASSERT_EQ(std::stoul(f[2]), kCh1Counts) << rows[i];
  }

  ASSERT_EQ(Run(Bench("oversampled.json") + " adc stream 0 --hz 2000 --seconds 0.5 --raw --out " + raw.string(), out, err),
            0)
      << err;
  const std::string words = ReadFile(raw);
  const long long scans = SummaryScans(err);
  ASSERT_GT(scans, 100);
  ASSERT_EQ(words.size(), static_cast<std::size_t>(scans) * 4);
  auto word = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(words[2 * i]) | static_cast<unsigned char>(words[2 * i + 1]) << 8);
  };
  // Means k + 1.5 round to k + 2.
  EXPECT_EQ(word(0) % 4, 2u);
  for (std::size_t k = 1; k < 100; ++k) {
    ASSERT_EQ(word(2 * k), (word(0) + 4 * k) % 65536) << k;
    ASSERT_EQ(word(2 * k + 1), kCh1Counts) << k;
  }
}

TEST_F(AdcStreamToolTest, ChannelsOptionScansOnlyThoseChannels) {
  const fs::path csv = dir_ / "one.csv";
  std::string out, err;
  ASSERT_EQ(Run(Bench() + " adc stream 0 --hz 5000 --seconds 0.5 --channels 1-2 --out " + csv.string(), out, err), 0)
      << err;
  const auto rows = Lines(ReadFile(csv));
  ASSERT_GT(rows.size(), 100u) << err;
  EXPECT_EQ(rows[0], "scan,ch1_counts,ch2_counts");
  EXPECT_EQ(rows[1], "0," + std::to_string(kCh1Counts) + "," + std::to_string(kCh2Counts));
  EXPECT_EQ(err.find("lost:"), std::string::npos) << "channel 0 is not scanned: nothing to count by\n" << err;
}

// Channel 0 replays counts that skip or stop: the summary says what was lost and the
// run fails, though every scan that came is written.
TEST_F(AdcStreamToolTest, GapsInChannelZerosCountFailTheRun) {
  struct Case {
    const char* name;
    std::vector<int> counts;
    const char* says;
  };
  std::vector<int> skip, stall;
  for (int k = 0; k < 1000; ++k) skip.push_back(k < 100 ? k : k + 3);
  for (int k = 0; k < 1000; ++k) stall.push_back(k < 100 ? k : 7);
  const Case cases[] = {
      {"three scans of 16 lost", skip, "lost: 48 samples"},
      {"channel 0 stops counting", stall, "lost: unknown: channel 0 stopped counting in step at scan 100\n"},
  };
  for (const auto& c : cases) {
    std::string counts;
    for (int k : c.counts) counts += (counts.empty() ? "" : ",") + std::to_string(k);
    std::ofstream(dir_ / "gaps.json") << R"({"devices": [{"pid": "0x8040", "driver": "winusb",
        "analog_in": {"0": {"counts": [)" << counts << "]}}}]}";
    const fs::path csv = dir_ / "gaps.csv";
    std::string out, err;
    // 2000 scans a second for 0.3 s: the 1000 counts do not come round again.
    EXPECT_EQ(Run(Bench("gaps.json") + " adc stream 0 --hz 2000 --seconds 0.3 --out " + csv.string(), out, err), 1)
        << c.name << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << "\n" << err;
    EXPECT_EQ(SummaryScans(err), static_cast<long long>(Lines(ReadFile(csv)).size() - 1)) << c.name << "\n" << err;
  }
}

// The reader held back (its output pipe not read for 4 s) falls a whole ring (2 s) behind:
// the overrun loses scans but not the recording. It goes on at the next whole scan, the
// lost scans keeping their numbers, says where and how many on standard error, and the run
// fails at the end with the total. Channel 0 counts its conversions, so every row shows
// that its scan number is the device's and that the count said is exact.
TEST_F(AdcStreamToolTest, ARingOverrunLosesScansButNotTheRecording) {
  const HeldBackRun run = RunHeldBack({"adc", "stream", "0", "--hz", "2000", "--seconds", "6", "--out", "-"}, "overrun.err");
  const std::string& text = run.out;
  const std::string& err = run.err;
  EXPECT_EQ(run.code, 1) << err;
  const auto rows = Lines(text);
  ASSERT_GT(rows.size(), 1000u) << err;
  long long first = -1, previous = -1, jumps = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto f = Fields(rows[i]);
    ASSERT_EQ(f.size(), 17u) << rows[i];
    const long long scan = std::stoll(f[0]);
    ASSERT_GT(scan, previous) << rows[i];
    jumps += scan - previous - 1;
    previous = scan;
    if (first < 0) first = std::stoll(f[1]) - scan;
    ASSERT_EQ(std::stoll(f[1]), (first + scan) % 65536) << "scan " << scan << " is the device's scan " << rows[i];
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(ring overruns: (\d+), (\d+) scans lost)"))) << err;
  const long long lost = std::stoll(m[2]);
  EXPECT_GT(lost, 1000) << err;
  EXPECT_EQ(lost, jumps) << err;
  EXPECT_EQ(static_cast<long long>(rows.size() - 1) + lost, 12000) << "rate x seconds scans, received or lost\n" << err;
  EXPECT_EQ(SummaryScans(err), static_cast<long long>(rows.size() - 1)) << err;
  EXPECT_NE(err.find("lost: " + std::to_string(lost * 16) + " samples"), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(the ring overran at scan \d+ \(\d+\.\d+ s\): \d+ scans lost; recording goes on from scan \d+)")))
      << err;
  EXPECT_EQ(err.find("about"), std::string::npos) << "channel 0 counts: the loss is exact\n" << err;
}

// Without a counting channel the loss is told by the clock, and said to be.
TEST_F(AdcStreamToolTest, AnOverrunWithoutACountingChannelIsCountedByTheClock) {
  const HeldBackRun run =
      RunHeldBack({"adc", "stream", "0", "--hz", "8000", "--seconds", "6", "--channels", "1-2", "--out", "-"}, "clock.err");
  const std::string& text = run.out;
  const std::string& err = run.err;
  EXPECT_EQ(run.code, 1) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(ring overruns: (\d+), about (\d+) scans lost)"))) << err;
  const long long lost = std::stoll(m[2]);
  const auto rows = Lines(text);
  EXPECT_EQ(static_cast<long long>(rows.size() - 1) + lost, 48000) << err;
  // About 4 s of 8000 scans less the 2 s the ring held: within the ring's blocks of it.
  EXPECT_GT(lost, 8000) << err;
  EXPECT_LT(lost, 32000) << err;
  EXPECT_NE(err.find("scans lost (by the clock); recording goes on"), std::string::npos) << err;
}

// A device that converts as fast as the library reads laps the ring again and again: the
// recording still ends with its scans written, and fails. 30,000 scans of 16 channels are
// about 15 laps of the ring, so that a reader as quick as the device (both emulated, under
// qemu) is still lapped.
TEST_F(AdcStreamToolTest, ADeviceFasterThanTheReaderFailsTheRunButKeepsTheScans) {
  std::ofstream(dir_ / "instant.json") << R"({"devices": [{"pid": "0x8040", "driver": "winusb",
      "analog_in": {"0": {"sequence": true}, "instant": true}}]})";
  const fs::path csv = dir_ / "overflow.csv";
  std::string out, err;
  const auto start = Clock::now();
  EXPECT_EQ(Run(Bench("instant.json") + " adc stream 0 --hz 1000 --seconds 30 --out " + csv.string(), out, err), 1)
      << err;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 15.0);
  EXPECT_NE(err.find("the ring overran at scan"), std::string::npos) << err;
  EXPECT_NE(err.find("ring overruns: "), std::string::npos) << err;
  EXPECT_EQ(err.find("ERROR_BUFFER_OVERFLOW"), std::string::npos) << "an overrun no longer ends the run\n" << err;
  const long long scans = SummaryScans(err);
  if (scans == 0) EXPECT_FALSE(fs::exists(csv)) << err;
  else EXPECT_EQ(scans, static_cast<long long>(Lines(ReadFile(csv)).size() - 1)) << err;
}

// Exactly rate x seconds scans: 1000 for 1 s at 1000, not what the time let through.
TEST_F(AdcStreamToolTest, AStreamDeliversRateTimesSecondsScans) {
  struct Case {
    const char* args;
    long long scans;
  } cases[] = {{"--hz 1000 --seconds 1", 1000}, {"--hz 100 --seconds 0.5", 50}, {"--hz 3 --seconds 1", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path csv = dir_ / "exact.csv";
    std::string out, err;
    ASSERT_EQ(Run(Bench() + " adc stream 0 " + c.args + " --out " + csv.string(), out, err), 0) << err;
    EXPECT_EQ(static_cast<long long>(Lines(ReadFile(csv)).size() - 1), c.scans) << err;
    EXPECT_EQ(SummaryScans(err), c.scans) << err;
    EXPECT_NE(err.find(std::to_string(c.scans) + " scans into a ring"), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot give"), std::string::npos) << "the clock gives these rates exactly\n" << err;
  }
  // A rate the clock's divisors cannot give: said, with the rate it runs at and the scans
  // that makes, never silently another rate.
  const fs::path csv = dir_ / "near.csv";
  std::string out, err;
  ASSERT_EQ(Run(Bench() + " adc stream 0 --hz 3000 --seconds 0.5 --out " + csv.string(), out, err), 0) << err;
  EXPECT_NE(err.find("kavrix: the counter clock cannot give 3000 scans/s; it runs at 3000.30003 scans/s, so 0.5 s are "
                     "1500 scans\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(static_cast<long long>(Lines(ReadFile(csv)).size() - 1), 1500) << err;
}

// Nothing is started, no file is made: the device with no A/D fails on its block, the
// rest are usage errors found before the device is asked anything.
TEST_F(AdcStreamToolTest, RefusedStreamsMakeNoFile) {
  struct Case {
    const char* args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"adc stream 1 --hz 1000 --seconds 1", 1, "device 1 has no analog input (error 1349, ERROR_BAD_TOKEN_TYPE, from ADC_GetConfig)"},
      {"adc stream 0 --hz 0 --seconds 1", 2, "--hz"},
      {"adc stream 0 --hz fast --seconds 1", 2, "--hz"},
      {"adc stream 0 --hz nan --seconds 1", 2, "--hz"},
      {"adc stream 0 --hz 1000 --seconds 0", 2, "--seconds"},
      {"adc stream 0 --hz 1000 --seconds 1 --volts --raw", 2, "--raw"},
      {"adc stream 0 --hz 1000 --seconds 1 --channels 2-", 2, "--channels"},
      {"adc stream 0 --hz 1000 --seconds 1 --channels 0-16", 2, "channels 0 to 15"},
      // Impossible lengths: more than a year, less than one scan, too many to count.
      {"adc stream 0 --hz 100 --seconds 1e10", 2, "kavrix: --seconds 1e10 is more than a year (31622400 s)"},
      {"adc stream 0 --hz 0.5 --seconds 1", 2, "is 0.5 scans: ask for at least one whole scan"},
      {"adc stream 0 --hz 1e300 --seconds 1", 2, "more scans than can be counted"},
      {"adc stream 0 --hz 1000 --seconds 1 --raw --time", 2, "--time goes with CSV"},
  };
  const fs::path file = dir_ / "never.csv";
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(Run(Bench() + " " + c.args + " --out " + file.string(), out, err), c.code) << c.args << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
    EXPECT_FALSE(fs::exists(file)) << c.args;
  }
}

// Into a log (or a pipe) the progress lines are few and plain: no redraws.
TEST_F(AdcStreamToolTest, ProgressIntoALogStaysQuiet) {
  std::string out, err;
  ASSERT_EQ(Run(Bench() + " adc stream 0 --hz 2000 --seconds 1.5", out, err), 0) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_LE(Lines(err).size(), 4u) << err;

  // The bulk acquisition's bar too: 32000 samples at 2000 scans of 16 take a second.
  const fs::path bin = dir_ / "acquire.bin";
  ASSERT_EQ(Run(Bench() + " adc acquire 0 --bytes 64000 --hz 2000 --out " + bin.string(), out, err), 0) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_LE(Lines(err).size(), 2u) << err;
}

// On a terminal the line is redrawn in place, but not more than about five times a second.
TEST_F(AdcStreamToolTest, ProgressOnATerminalRedrawsAFewTimesASecond) {
  const std::string bench = (dir_ / "bench.json").string();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(KAVRIX_TOOL_PATH, KAVRIX_TOOL_PATH, "--bench", bench.c_str(), "adc", "stream", "0", "--hz", "2000",
            "--seconds", "2", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string screen;
  const auto until = Clock::now() + std::chrono::seconds(10);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);  // EIO once the child has gone
    if (n <= 0 || Clock::now() > until) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  EXPECT_EQ(kavrix::test::WaitTool(pid), 0) << screen;
  const auto redraws = std::count(screen.begin(), screen.end(), '\r') - std::count(screen.begin(), screen.end(), '\n');
  EXPECT_GE(redraws, 4) << screen;
  EXPECT_LE(redraws, 14) << screen;
  EXPECT_NE(screen.find("scans/s  ring"), std::string::npos) << screen;
  EXPECT_NE(screen.find("lost: 0 samples"), std::string::npos) << screen;
}

TEST_F(AdcStreamToolTest, CtrlCEndsTheStreamWithWholeRows) {
  const fs::path csv = dir_ / "interrupted.csv", errFile = dir_ / "interrupted.err";
  const int pid = kavrix::test::SpawnTool({"--bench", (dir_ / "bench.json").string(), "adc", "stream", "0", "--hz",
                                           "20000", "--seconds", "30", "--out", csv.string()},
                                          "/dev/null", errFile.string());
  ASSERT_GT(pid, 0);
  // Rows have reached the file beside the target that takes its name at the end: the
  // stream runs.
  const bool running = WaitUntil([&] {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(".interrupted.csv.", 0) == 0 && e.file_size() > 4096) return true;
    return false;
  });
  ::kill(pid, SIGINT);
  const int code = kavrix::test::WaitTool(pid);
  ASSERT_TRUE(running) << ReadFile(errFile);
  const std::string err = ReadFile(errFile);
  EXPECT_EQ(code, 130) << err;
  const std::string text = ReadFile(csv);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last row is whole";
  const auto rows = Lines(text);
  EXPECT_EQ(SummaryScans(err), static_cast<long long>(rows.size() - 1)) << err;
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(Fields(rows[i]).size(), 17u) << i;
  EXPECT_NE(err.find("lost: 0 samples"), std::string::npos) << err;
}

}  // namespace
