// CSV recordings: the description in comment lines, a time column of index / rate,
// units in the header row, counts or volts, and lost scans as a comment in place.
#include <cmath>
#include <fstream>
#include <sstream>

#include "RecordingSupport.h"

namespace kavrix::rectest {
namespace {

// volts picks the second option field, and unit is what the header row must show for it.
struct CsvCase {
  bool volts;
  const char* unit;
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.unit; }

class CsvValues : public RecordingTest, public ::testing::WithParamInterface<CsvCase> {};

TEST_P(CsvValues, TimedRowsWithUnitsAndLostScansInPlace) {
  Desc desc(2);
  // A1 gets a 0..5 V scale with offset 0, so its comment line and its values differ from A0's
  // default -10..10 V.
  desc.ch[1].volts_per_count = 5.0 / 65536;
  desc.ch[1].volts_offset = 0;
  desc.d.scan_rate_hz = 250.0;
  const std::string path = Path("r.csv");
  kavrix_recording* rec = nullptr;
  const kavrix_rec_options opts{0, GetParam().volts ? 1u : 0u, 0};
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, &opts, &rec), 0u) << kavrix_rec_last_message();
  // Scans 20..24 are never appended and never noted as lost, so the writer itself must find the 5
  // missing scans.
  const auto a = Block(0, 20, 2), b = Block(25, 10, 2);
  ASSERT_EQ(kavrix_rec_append(rec, 0, a.data(), 20), 0u);
  ASSERT_EQ(kavrix_rec_append(rec, 25, b.data(), 10), 0u);
  ASSERT_EQ(kavrix_rec_close(rec), 0u);

  std::ifstream in(path);
  std::string line, comments, header;
  std::vector<std::string> rows;
  std::size_t gap_line = 0;
  while (std::getline(in, line)) {
    // rfind at position 0 only checks whether the line starts with '#'.
    if (line.rfind("#", 0) == 0) {
      comments += line + "\n";
      // Records how many data rows came before the lost-scans comment; 20 means it stands right
      // after scan 19.
      if (line.find("lost scans 20..24 (5)") != std::string::npos) gap_line = rows.size();
    } else if (header.empty()) {
      header = line;
    } else {
      rows.push_back(line);
    }
  }
  const std::string unit = GetParam().unit;
  EXPECT_EQ(header, "time [s],A0 [" + unit + "],A1 [" + unit + "]");
  EXPECT_NE(comments.find(std::string("# values: ") + (GetParam().volts ? "volts" : "counts")), std::string::npos);
  for (const char* field : {"# scan_rate_hz: 250", "# product_id: 0x8001", "# serial_number: 0x00000000DEADBEEF",
                            "# calibration: :AUTO:", "# start_time_utc: 2026-12-14T20:35:28.250000Z",
                            "# start_time_uncertainty_s: 0.002", "# channel A1: range_code 1, volts = 0 + "})
    EXPECT_NE(comments.find(field), std::string::npos) << field << " missing from\n" << comments;
  // 20 + 10 scans give 30 rows; lost scans get no row.
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(gap_line, 20u) << "the lost scans' comment stands between scans 19 and 25";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows 0..19 hold scans 0..19 and rows 20..29 hold scans 25..34, hence the extra 5.
    const std::uint64_t k = r < 20 ? r : r + 5;
    std::istringstream fields(rows[r]);
    double t, v0, v1;
    char c1, c2;
    // c1 and c2 take the commas between fields.
    ASSERT_TRUE(fields >> t >> c1 >> v0 >> c2 >> v1) << rows[r];
    // The time column is k / 250: row 20 holds scan 25, at 0.1 s.
    EXPECT_DOUBLE_EQ(t, static_cast<double>(k) / 250.0) << rows[r];
    if (GetParam().volts) {
      // volts = offset + volts_per_count × counts, so A0 reads -10 V at count 0 and A1 reads 0 V
      // at count 0.
      EXPECT_DOUBLE_EQ(v0, -10.0 + 20.0 / 65536 * Signal(k, 0)) << rows[r];
      EXPECT_DOUBLE_EQ(v1, 5.0 / 65536 * Signal(k, 1)) << rows[r];
    } else {
      EXPECT_EQ(v0, Signal(k, 0)) << rows[r];
      EXPECT_EQ(v1, Signal(k, 1)) << rows[r];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Values, CsvValues, ::testing::Values(CsvCase{false, "counts"}, CsvCase{true, "V"}),
                         [](const ::testing::TestParamInfo<CsvCase>& info) {
                           return std::string(info.param.volts ? "volts" : "counts");
                         });

// What is flushed is in the file while the recording is still open.
TEST_F(RecordingTest, CsvFlushPutsRowsInTheFileBeforeClose) {
  Desc desc(1);
  const std::string path = Path("open.csv");
  kavrix_recording* rec = nullptr;
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u);
  const auto a = Block(0, 7, 1);
  ASSERT_EQ(kavrix_rec_append(rec, 0, a.data(), 7), 0u);
  ASSERT_EQ(kavrix_rec_flush(rec), 0u);
  std::string out;
  ASSERT_EQ(RunCommand("grep -vc '^#' " + path, out), 0);
  // 8 lines are the header plus 7 scans, and they are counted before close.
  EXPECT_EQ(std::stoi(out), 8);
  ASSERT_EQ(kavrix_rec_close(rec), 0u);
}

}  // namespace
}  // namespace kavrix::rectest
