// HDF5 recordings read back by h5py: the counts row by row, every attribute, the time
// of scan k from the attributes, the gaps, and a recording killed while it writes.
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "RecordingSupport.h"

namespace kavrix::rectest {
namespace {

using nlohmann::json;

// What h5py finds in the file, as JSON (tests/fixtures/readers/h5_summary.py).
json ReadWithH5py(const std::string& file) {
  const std::string script = KAVRIX_FIXTURES "/readers/h5_summary.py";
  std::string out;
  const int rc = RunCommand(PythonWithH5py() + " " + script + " " + file, out);
  EXPECT_EQ(rc, 0) << out;
  if (rc != 0) return json();
  return json::parse(out);
}

class Hdf5Test : public RecordingTest {
 protected:
  void SetUp() override {
    if (PythonWithH5py().empty()) GTEST_SKIP() << "python3 with h5py is not installed (Debian: python3-h5py)";
    RecordingTest::SetUp();
  }
};

TEST_F(Hdf5Test, H5pyReadsValuesAttributesTimesAndGaps) {
  Desc desc(3);
  desc.ch[1].name = "bridge";
  desc.ch[2].range_code = 3;
  desc.ch[2].volts_per_count = 5.0 / 65536;
  desc.ch[2].volts_offset = -2.5;
  const std::string path = Path("r.h5");
  kavrix_recording* rec = nullptr;
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u) << kavrix_rec_last_message();
  auto append = [&](std::uint64_t first, std::uint64_t n) {
    const auto b = Block(first, n, 3);
    ASSERT_EQ(kavrix_rec_append(rec, first, b.data(), n), 0u) << kavrix_rec_last_message();
  };
  append(0, 100);
  ASSERT_EQ(kavrix_rec_note_lost(rec, 100, 10), 0u);
  append(120, 130);  // 110..119 never arrived: one gap with the 10 noted before it
  append(300, 100);  // 250..299 lost
  ASSERT_EQ(kavrix_rec_note_lost(rec, 400, 20), 0u);  // lost at the end of the stream
  ASSERT_EQ(kavrix_rec_close(rec), 0u) << kavrix_rec_last_message();

  const json r = ReadWithH5py(path);
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["dtype"], "uint16");
  ASSERT_EQ(r["shape"], json::array({420, 3}));
  EXPECT_EQ(r["gaps"], json::parse("[[100, 20], [250, 50], [400, 20]]"));
  auto lost = [](std::uint64_t k) { return (k >= 100 && k < 120) || (k >= 250 && k < 300) || k >= 400; };
  for (std::uint64_t k = 0; k < 420; ++k)
    for (std::uint32_t c = 0; c < 3; ++c)
      ASSERT_EQ(r["counts"][k][c].get<int>(), lost(k) ? 0 : Signal(k, c)) << "scan " << k << " channel " << c;

  const json& a = r["attrs"];
  EXPECT_EQ(a["kind"], "analog");
  EXPECT_EQ(a["scan_rate_hz"], 1000.0);
  EXPECT_EQ(a["channel_count"], 3);
  EXPECT_EQ(a["channel_names"], json::array({"A0", "bridge", "A2"}));
  EXPECT_EQ(a["range_codes"], json::array({1, 1, 3}));
  EXPECT_EQ(a["volts_per_count"], json::array({20.0 / 65536, 20.0 / 65536, 5.0 / 65536}));
  EXPECT_EQ(a["volts_offset"], json::array({-10.0, -10.0, -2.5}));
  EXPECT_EQ(a["product_id"], 0x8001);
  EXPECT_EQ(a["serial_number"], 0xDEADBEEFull);
  EXPECT_EQ(a["calibration"], ":AUTO:");
  EXPECT_EQ(a["start_time_utc"], "2026-12-14T20:35:28.250000Z");
  EXPECT_EQ(a["start_time_unix_s"], 1797280528.25);
  EXPECT_EQ(a["start_time_uncertainty_s"], 0.002);
  EXPECT_EQ(a["scans_lost"], 90);
  const std::uint64_t ks[] = {0, 1, 123, 399};
  for (int i = 0; i < 4; ++i)
    EXPECT_DOUBLE_EQ(r["times"][i].get<double>(), 1797280528.25 + static_cast<double>(ks[i]) / 1000.0);
  for (int k = 0; k < 5; ++k)
    EXPECT_DOUBLE_EQ(r["volts0"][k].get<double>(), -10.0 + 20.0 / 65536 * Signal(k, 0));
}

TEST_F(Hdf5Test, DigitalWordsKeepTheirBits) {
  Desc desc(2, true);
  desc.d.channels = nullptr;
  const std::string path = Path("d.h5");
  kavrix_recording* rec = nullptr;
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u) << kavrix_rec_last_message();
  const std::vector<std::uint16_t> words = {0x0001, 0x8000, 0xFFFF, 0x0000, 0xA55A, 0x1234};
  ASSERT_EQ(kavrix_rec_append(rec, 0, words.data(), 3), 0u);
  ASSERT_EQ(kavrix_rec_close(rec), 0u);
  const json r = ReadWithH5py(path);
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["attrs"]["kind"], "digital");
  EXPECT_EQ(r["attrs"]["channel_names"], json::array({"W0", "W1"}));
  EXPECT_FALSE(r["attrs"].contains("volts_per_count"));
  EXPECT_EQ(r["counts"], json::parse("[[1, 32768], [65535, 0], [42330, 4660]]"));
  EXPECT_EQ(r["gaps"], json::array());
}

// Large blocks: chunks a block covers whole take another way into the file than the
// partial chunks at its ends; each scan must land in its own row either way, also with
// a gap in the middle of a chunk and a block ending mid-chunk.
TEST_F(Hdf5Test, LargeBlocksLandRowByRow) {
  Desc desc(2);
  const std::string path = Path("large.h5");
  kavrix_recording* rec = nullptr;
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u) << kavrix_rec_last_message();
  const std::pair<std::uint64_t, std::uint64_t> blocks[] = {{0, 1000}, {1000, 100000}, {101000, 65536}, {170000, 70000}};
  for (auto [first, n] : blocks) {
    const auto b = Block(first, n, 2);
    ASSERT_EQ(kavrix_rec_append(rec, first, b.data(), n), 0u) << kavrix_rec_last_message();
  }
  ASSERT_EQ(kavrix_rec_close(rec), 0u);
  const std::string script = Path("check.py");
  std::ofstream(script) << R"(import h5py, numpy as np, sys
g = h5py.File(sys.argv[1], 'r')['recording']
c = g['counts'][:]
k = np.arange(c.shape[0], dtype=np.int64)[:, None]
want = (k * 37 + np.arange(2)[None, :] * 1000) & 0xFFFF
lost = (k[:, 0] >= 166536) & (k[:, 0] < 170000)
want[lost] = 0
print(c.shape[0], int((c != want).sum()), g['gaps'][:].tolist())
)";
  std::string out;
  ASSERT_EQ(RunCommand(PythonWithH5py() + " " + script + " " + path, out), 0) << out;
  EXPECT_EQ(out, "240000 0 [[166536, 3464]]\n");
}

// A child process records 4 channels at 1000 scans/s in blocks of 50 scans, as a stream
// would deliver them, and is killed after 3 s: the file still opens, and holds at least
// the first 2 s, every row the scan it should be.
TEST_F(Hdf5Test, KilledRecordingStillOpensWithWhatWasFlushed) {
  const std::string path = Path("killed.h5");
  const Desc desc(4);
  const std::string problem = RecordUntilKilled(path, desc, std::chrono::seconds(3));
  ASSERT_EQ(problem, "");

  const json r = ReadWithH5py(path);
  ASSERT_FALSE(r.is_null());
  const std::uint64_t scans = r["shape"][0].get<std::uint64_t>();
  EXPECT_GE(scans, 2000u) << "less than the first 2 s survived";
  EXPECT_LE(scans, 3100u);
  for (std::uint64_t k = 0; k < scans; ++k)
    for (std::uint32_t c = 0; c < 4; ++c) ASSERT_EQ(r["counts"][k][c].get<int>(), Signal(k, c)) << "scan " << k;
  EXPECT_EQ(r["attrs"]["scan_rate_hz"], 1000.0);
  EXPECT_EQ(r["gaps"], json::array());
  // A second reader of another make, where it is installed (Debian: hdf5-tools).
  std::string out;
  if (RunCommand("h5dump --version", out) == 0) {
    EXPECT_EQ(RunCommand("h5dump -H " + path, out), 0) << out;
    EXPECT_NE(out.find("DATASET \"counts\""), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kavrix::rectest
