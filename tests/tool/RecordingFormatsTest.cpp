// Recordings of the tool in the recording library's formats, read back by readers this
// project did not write: sigrok-cli prints the bench's known signals from a digital and an
// analog .sr, h5py finds the values, the description and the time of every scan in an .h5,
// and an .h5 recording killed with SIGKILL still opens with what it had written.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A shell command's exit status; standard output and error in `out`.
int Command(const std::string& command, std::string& out) {
  out.clear();
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const std::string& probe) {
  std::string out;
  return Command(probe, out) == 0;
}

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The data rows of `sigrok-cli -O csv`: lines whose fields are all numbers, `fields` of them.
std::vector<std::vector<double>> SigrokRows(const std::string& text, std::size_t fields) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(";", 0) == 0) continue;
    std::vector<double> row;
    std::istringstream cells(line);
    bool numeric = true;
    for (std::string f; std::getline(cells, f, ',');) {
      char* end = nullptr;
      row.push_back(std::strtod(f.c_str(), &end));
      if (f.empty() || *end != '\0') numeric = false;
    }
    if (numeric && row.size() == fields) rows.push_back(std::move(row));
  }
  return rows;
}

// The bench's default levels of the A/D device (slot 2): 0.25 V + 0.05 V per channel on
// its 0..10 V range.
double BenchVolts(int channel) { return 0.25 + 0.05 * channel; }

class RecordingFormatsTest : public ToolConventionTest {
 protected:
  int Tool(const std::string& args, std::string& err) const {
    return Command(std::string(KAVRIX_TOOL_PATH) + " --sim " + args, err);
  }
  // What h5py finds in an .h5 of the tool, as JSON (tests/fixtures/readers/h5_summary.py).
  json H5py(const fs::path& file) const {
    const std::string script = KAVRIX_FIXTURES "/readers/h5_summary.py";
    std::string out;
    const int rc = Command("/usr/bin/python3 " + script + " " + file.string(), out);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0 ? json::parse(out, nullptr, false) : json();
  }
};

// dio stream read into an .sr: the stream device sends point k = k, so line i of sample
// k is bit i of k; sigrok-cli reads the 16 lines and the rate.
TEST_F(RecordingFormatsTest, SigrokCliReadsADigitalStreamRecording) {
  if (!Have("sigrok-cli --version")) GTEST_SKIP() << "sigrok-cli is not installed (Debian: sigrok-cli)";
  const fs::path sr = dir_ / "d.sr";
  std::string err;
  ASSERT_EQ(Tool("dio stream 3 read --count 3000 --rate 100000 --out " + sr.string(), err), 0) << err;
  EXPECT_FALSE(fs::exists(sr.string() + ".parts")) << "the parts were zipped at the end";
  std::string out;
  ASSERT_EQ(Command("sigrok-cli -i " + sr.string() + " -O csv", out), 0) << out;
  const auto rows = SigrokRows(out, 16);
  ASSERT_EQ(rows.size(), 3000u) << out.substr(0, 2000);
  for (std::size_t k = 0; k < rows.size(); ++k)
    for (int line = 0; line < 16; ++line)
      ASSERT_EQ(rows[k][line], static_cast<double>((k >> line) & 1)) << "sample " << k << " line " << line;
  // The rate the stream ran at, in whole hertz as sessions keep it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(at ([0-9.]+) points/s)"))) << err;
  const double hz = std::round(std::stod(m[1]));
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Samplerate: ([0-9.]+) kHz)"))) << out.substr(0, 500);
  EXPECT_NEAR(std::stod(m[1]) * 1000, hz, 0.5) << out.substr(0, 500);
  EXPECT_NE(err.find(", recorded in " + sr.string()), std::string::npos) << err;
}

// adc stream and adc acquire into an .sr (by the extension, and by --format): sigrok-cli
// prints each channel's bench level in volts.
TEST_F(RecordingFormatsTest, SigrokCliReadsAnalogRecordings) {
  if (!Have("sigrok-cli --version")) GTEST_SKIP() << "sigrok-cli is not installed (Debian: sigrok-cli)";
  struct Case {
    std::string args;
    std::size_t scans;
  } cases[] = {
      {"adc stream 2 --rate 1000 --seconds 0.2 --out {}", 200},
      {"adc acquire 2 --bytes 6400 --rate 2000 --format sigrok --out {}", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path sr = dir_ / "a.sr";
    fs::remove(sr);
    std::string args = c.args;
    args.replace(args.find("{}"), 2, sr.string());
    std::string err, out;
    ASSERT_EQ(Tool(args, err), 0) << err;
    ASSERT_EQ(Command("sigrok-cli -i " + sr.string() + " -O csv", out), 0) << out;
    const auto rows = SigrokRows(out, 16);
    ASSERT_EQ(rows.size(), c.scans) << out.substr(0, 2000);
    for (const auto& row : rows)
      for (int ch = 0; ch < 16; ++ch) ASSERT_NEAR(row[ch], BenchVolts(ch), 2e-3) << "channel " << ch;
  }
}

// adc stream and adc acquire into an .h5: counts of the bench levels, the description,
// and scan 0's wall-clock time, so that the time of scan k is t0 + k / rate: the last
// scan's time lies within the run, just before it ended.
TEST_F(RecordingFormatsTest, H5pyReadsValuesDescriptionAndTheTimeOfEveryScan) {
  if (!Have("/usr/bin/python3 -c 'import h5py'")) GTEST_SKIP() << "h5py is not installed (Debian: python3-h5py)";
  struct Case {
    std::string args;
    double rate;
    long long scans;
  } cases[] = {
      {"adc stream 2 --rate 2000 --seconds 1.5 --out {}", 2000, 3000},
      {"adc acquire 2 --bytes 64000 --rate 4000 --out {}", 4000, 2000},
      {"adc stream 2 --rate 500 --seconds 1 --format hdf5 --out {}", 500, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path h5 = dir_ / (c.args.find("--format") != std::string::npos ? "r.rec" : "r.h5");
    fs::remove(h5);
    std::string args = c.args;
    args.replace(args.find("{}"), 2, h5.string());
    std::string err;
    const double before = UnixNow();
    ASSERT_EQ(Tool(args, err), 0) << err;
    const double after = UnixNow();
    const json r = H5py(h5);
    ASSERT_TRUE(r.is_object());
    const json& a = r["attrs"];
    EXPECT_EQ(r["dtype"], "uint16");
    ASSERT_EQ(r["shape"], json::array({c.scans, 16}));
    for (int ch = 0; ch < 16; ++ch) {
      const double volts = r["means"][ch].get<double>() * a["volts_per_count"][ch].get<double>() +
                           a["volts_offset"][ch].get<double>();
      EXPECT_NEAR(volts, BenchVolts(ch), 2e-3) << "channel " << ch;
    }
    EXPECT_EQ(a["scan_rate_hz"], c.rate);
    EXPECT_EQ(a["channel_count"], 16);
    EXPECT_EQ(a["product_id"], 0x8140);
    EXPECT_EQ(a["serial_number"], 0xA0C140);
    EXPECT_EQ(a["channel_names"][3], "ch3");
    EXPECT_EQ(a["scans_lost"], 0);
    EXPECT_TRUE(r["gaps"].empty());
    EXPECT_FALSE(a["calibration"].get<std::string>().empty());
    const double t0 = a["start_time_unix_s"], uncertainty = a["start_time_uncertainty_s"];
    EXPECT_GE(uncertainty, 0.0);
    EXPECT_LT(uncertainty, 2.0);
    EXPECT_EQ(a["start_time_utc"].get<std::string>().substr(0, 2), "20");
    // Scan 0 came after the tool started; the last scan (k = scans - 1) at t0 + k / rate
    // came before it ended, and not long before (the run ends at its last scan).
    const double last = t0 + static_cast<double>(c.scans - 1) / c.rate;
    EXPECT_GT(t0, before - uncertainty);
    EXPECT_LT(last, after + uncertainty);
    EXPECT_GT(last, after - 1.0 - uncertainty) << "the run ended more than a second after its last scan";
  }
}

// Channel 0 counts its conversions and skips three (three scans the device's FIFO
// dropped): the recording keeps every scan at its own index, with the three as a gap.
TEST_F(RecordingFormatsTest, ScansLostOnTheWayAreAGapNotAShift) {
  if (!Have("/usr/bin/python3 -c 'import h5py'")) GTEST_SKIP() << "h5py is not installed (Debian: python3-h5py)";
  std::string counts;
  for (int k = 0; k < 1000; ++k) counts += (k ? "," : "") + std::to_string(k < 100 ? k : k + 3);
  const std::string bench =
      Write("gaps.json", R"({"devices": [{"pid": "0x8040", "driver": "winusb", "analog_in": {"0": {"counts": [)" +
                             counts + "]}}}]}");
  const fs::path h5 = dir_ / "g.h5";
  std::string err;
  Command(std::string(KAVRIX_TOOL_PATH) + " --bench " + bench + " adc stream 0 --hz 2000 --seconds 0.3 --out " +
              h5.string(),
          err);
  EXPECT_NE(err.find("lost: 48 samples"), std::string::npos) << err;
  const json r = H5py(h5);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["gaps"], json::array({json::array({100, 3})})) << err;
  EXPECT_EQ(r["attrs"]["scans_lost"], 3);
  ASSERT_EQ(r["shape"][0], 600);
  // Row k holds scan k: channel 0's count in it is k, wherever the scan came from.
  for (int k = 0; k < 600; ++k) {
    if (k >= 100 && k < 103) continue;
    ASSERT_EQ(r["column0"][k].get<int>(), k) << "row " << k;
  }
}

// adc stream to an .h5 killed with SIGKILL after 3 s: h5py opens the file with at least
// the first 2 s of scans, each row in its place.
TEST_F(RecordingFormatsTest, AKilledHdf5RecordingOpensWithItsFirstSeconds) {
  if (!Have("/usr/bin/python3 -c 'import h5py'")) GTEST_SKIP() << "h5py is not installed (Debian: python3-h5py)";
  const fs::path h5 = dir_ / "killed.h5";
  const int pid = SpawnTool({"--sim", "adc", "stream", "2", "--rate", "1000", "--seconds", "60", "--out", h5.string()},
                            "/dev/null", (dir_ / "err.txt").string());
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(pid, SIGKILL);
  WaitTool(pid);
  const json r = H5py(h5);
  ASSERT_TRUE(r.is_object());
  EXPECT_GE(r["shape"][0].get<long long>(), 2000) << "fewer than 2 s of scans";
  EXPECT_EQ(r["shape"][1], 16);
  EXPECT_EQ(r["attrs"]["scan_rate_hz"], 1000.0);
  for (int ch = 0; ch < 16; ++ch) EXPECT_NEAR(r["first"][0][ch].get<double>(), BenchVolts(ch) / 10.0 * 65536, 2.0);
}

// A recording in the library's formats refuses what only shapes CSV, standard output, and
// an acquisition without a rate (no time for its scans), before any file is made.
TEST_F(RecordingFormatsTest, RefusedRecordingsMakeNoFile) {
  const fs::path h5 = dir_ / "no.h5";
  for (const std::string& args : {"adc stream 2 --rate 1000 --seconds 0.1 --volts --out " + h5.string(),
                                 std::string("adc stream 2 --rate 1000 --seconds 0.1 --format hdf5 --out -"),
                                 "adc acquire 2 --bytes 3200 --out " + h5.string(),
                                 "dio stream 3 read --count 100 --rate 0 --out " + h5.string()}) {
    SCOPED_TRACE(args);
    std::string err;
    EXPECT_EQ(Tool(args, err), 2) << err;
    EXPECT_FALSE(fs::exists(h5));
  }
}

}  // namespace
}  // namespace kavrix::test
