// sigrok session files read back by sigrok-cli: a digital capture line by line, an
// analog capture in volts, lost scans kept in place, and what a killed recording leaves.
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "RecordingSupport.h"

namespace kavrix::rectest {
namespace {

// The data rows of `sigrok-cli -O csv` (its ';' comments, header and other lines left
// out): the rows whose every field is a number.
std::vector<std::vector<double>> CsvRows(const std::string& text, std::size_t fields, std::string& comments) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(";", 0) == 0) {
      comments += line + "\n";
      continue;
    }
    std::vector<double> row;
    std::istringstream fields_in(line);
    bool numeric = true;
    for (std::string f; std::getline(fields_in, f, ',');) {
      char* end = nullptr;
      const double v = std::strtod(f.c_str(), &end);
      if (f.empty() || *end != '\0') numeric = false;
      row.push_back(v);
    }
    if (numeric && row.size() == fields) rows.push_back(std::move(row));
  }
  return rows;
}

class SigrokTest : public RecordingTest {
 protected:
  void SetUp() override {
    if (!HaveSigrokCli()) GTEST_SKIP() << "sigrok-cli is not installed (Debian: sigrok-cli)";
    RecordingTest::SetUp();
  }
  std::string ReadBack(const std::string& file) {
    std::string out;
    EXPECT_EQ(RunCommand("sigrok-cli -i " + file + " -O csv", out), 0) << out;
    return out;
  }
};

// Two words (32 lines) a scan, written in two chunks with ten lost scans between them.
TEST_F(SigrokTest, DigitalCaptureReadsBackLineByLine) {
  Desc desc(2, true);
  desc.d.channels = nullptr;
  desc.d.scan_rate_hz = 2e6;
  const std::string path = Path("d.sr");
  kavrix_recording* rec = nullptr;
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u) << kavrix_rec_last_message();
  const auto first = Block(0, 1000, 2), second = Block(1010, 490, 2);
  ASSERT_EQ(kavrix_rec_append(rec, 0, first.data(), 1000), 0u);
  ASSERT_EQ(kavrix_rec_flush(rec), 0u);
  ASSERT_EQ(kavrix_rec_append(rec, 1010, second.data(), 490), 0u);
  ASSERT_EQ(kavrix_rec_close(rec), 0u) << kavrix_rec_last_message();
  EXPECT_FALSE(std::filesystem::exists(path + ".parts")) << "the parts folder is removed once zipped";

  std::string comments;
  const auto rows = CsvRows(ReadBack(path), 32, comments);
  EXPECT_NE(comments.find("Samplerate: 2 MHz"), std::string::npos) << comments;
  EXPECT_NE(comments.find("D0, D1"), std::string::npos) << comments;
  EXPECT_NE(comments.find("D31"), std::string::npos) << comments;
  ASSERT_EQ(rows.size(), 1500u);
  for (std::uint64_t k = 0; k < 1500; ++k) {
    const bool lost = k >= 1000 && k < 1010;
    for (int line = 0; line < 32; ++line) {
      const int expected = lost ? 0 : (Signal(k, line / 16) >> (line % 16)) & 1;
      ASSERT_EQ(rows[k][line], expected) << "scan " << k << " line D" << line;
    }
  }
}

TEST_F(SigrokTest, AnalogCaptureReadsBackInVolts) {
  Desc desc(2);
  desc.ch[0].name = "supply";
  desc.ch[1].volts_per_count = 5.0 / 65536;
  desc.ch[1].volts_offset = 0.0;
  const std::string path = Path("a.sr");
  kavrix_recording* rec = nullptr;
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u) << kavrix_rec_last_message();
  const auto first = Block(0, 300, 2), second = Block(305, 195, 2);
  ASSERT_EQ(kavrix_rec_append(rec, 0, first.data(), 300), 0u);
  ASSERT_EQ(kavrix_rec_append(rec, 305, second.data(), 195), 0u);
  ASSERT_EQ(kavrix_rec_close(rec), 0u) << kavrix_rec_last_message();

  std::string comments;
  const std::string out = ReadBack(path);
  const auto rows = CsvRows(out, 2, comments);
  EXPECT_NE(comments.find("supply, A1"), std::string::npos) << comments;
  EXPECT_NE(comments.find("Samplerate: 1 kHz"), std::string::npos) << comments;
  ASSERT_EQ(rows.size(), 500u) << out.substr(0, 2000);
  for (std::uint64_t k = 0; k < 500; ++k) {
    if (k >= 300 && k < 305) {
      EXPECT_TRUE(std::isnan(rows[k][0]) && std::isnan(rows[k][1])) << "lost scan " << k << " is NaN volts";
      continue;
    }
    ASSERT_NEAR(rows[k][0], -10.0 + 20.0 / 65536 * Signal(k, 0), 1e-4) << "scan " << k;
    ASSERT_NEAR(rows[k][1], 5.0 / 65536 * Signal(k, 1), 1e-4) << "scan " << k;
  }
}

// Killed while writing, a digital recording leaves its parts folder; zipped by another
// program, the folder is a session sigrok-cli reads, up to its last flush.
TEST_F(SigrokTest, KilledRecordingLeavesAPartsFolderThatZipsIntoASession) {
  const std::string path = Path("killed.sr");
  Desc desc(1, true);
  desc.d.channels = nullptr;
  ASSERT_EQ(RecordUntilKilled(path, desc, std::chrono::milliseconds(1600)), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(std::filesystem::is_directory(path + ".parts"));

  std::string out;
  ASSERT_EQ(RunCommand("cd " + path + ".parts && python3 -m zipfile -c ../zipped.sr *", out), 0) << out;
  std::string comments;
  const auto rows = CsvRows(ReadBack(Path("zipped.sr")), 16, comments);
  EXPECT_GE(rows.size(), 1000u) << "less than the first second survived";
  for (std::uint64_t k = 0; k < rows.size(); ++k)
    for (int line = 0; line < 16; ++line)
      ASSERT_EQ(rows[k][line], (Signal(k, 0) >> line) & 1) << "scan " << k;
}

}  // namespace
}  // namespace kavrix::rectest
