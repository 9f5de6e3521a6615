// The D/A calibration file parser: number forms, line ends, trimming, the 65,536
// entries, and the size cap of the file reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "analog_out/DacCalFile.h"
#include "kavrix/kavrix_errors.h"

namespace kavrix {
namespace {

// Decimal is taken with an optional sign within the int32 range and stored as two's complement (-1
// gives 0xFFFFFFFF). Hex takes a "$", "x" or "0x" prefix (either case) and up to 32 bits. A sign
// before hex, a bare prefix, inner blanks and trailing characters all fail.
TEST(DacCalNumberTest, FormsAndLimits) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"65535", true, 65535},
      {"+17", true, 17},
      {"-1", true, 0xFFFFFFFF},
      {"2147483647", true, 0x7FFFFFFF},
      {"-2147483648", true, 0x80000000},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"00000000000000012", true, 12},
      {"99999999999999999999999", false, 0},
      {"$FFFFFFFF", true, 0xFFFFFFFF},
      {"$1FFFFFFFF", false, 0},
      {"x7f", true, 0x7F},
      {"X7F", true, 0x7F},
      {"0x0", true, 0},
      {"0XaBc", true, 0xABC},
      {"0x", false, 0},
      {"$", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"-$10", false, 0},
      {"1 2", false, 0},
      {"12a", false, 0},
      {"0x1G", false, 0},
      {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    // The sentinel only shows that v was written; on failure its value is not checked.
    std::uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(ParseDACCalNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Line i holds i*3, so values pass 65535. Entry 21846 is 65538, and the expected table keeps its
// low 16 bits, 2.
std::string Numbers(std::size_t n, const std::string& end) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += std::to_string(i * 3) + end;
  return s;
}

TEST(DacCalTextTest, TableFromLinesOfEveryEnding) {
  std::vector<std::uint16_t> expected(kDACCalEntries);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint16_t>(i * 3);
  // Every ending, including "\n\r" and runs of blank lines, gives the same table, so empty lines
  // between numbers are skipped.
  for (const std::string end : {"\n", "\r", "\r\n", "\n\r", "\n\n\n"}) {
    std::vector<std::uint16_t> table;
    ASSERT_EQ(ParseDACCalText(Numbers(kDACCalEntries, end), table), 0u);
    EXPECT_EQ(table, expected);
  }
}

TEST(DacCalTextTest, ShortBadAndUnendedText) {
  std::vector<std::uint16_t> table;
  // One entry short of 65536 gives ERROR_HANDLE_EOF.
  EXPECT_EQ(ParseDACCalText(Numbers(kDACCalEntries - 1, "\n"), table), ERROR_HANDLE_EOF);
  EXPECT_EQ(ParseDACCalText(Numbers(kDACCalEntries - 1, "\n") + "5", table), ERROR_HANDLE_EOF)
      << "a last line without an end is not read by the parser itself";
  // A lone "\r" ends the last line, so the 65536th entry, 5, is read.
  EXPECT_EQ(ParseDACCalText(Numbers(kDACCalEntries - 1, "\n") + "5\r", table), 0u);
  EXPECT_EQ(table.back(), 5);
  // The blank line trims to nothing but still fails as a number. Parsing stops there even though
  // enough valid lines follow.
  EXPECT_EQ(ParseDACCalText("1\n \t \n" + Numbers(kDACCalEntries, "\n"), table), ERROR_INVALID_DATA)
      << "a line of blanks is not an empty line";
  // The leading space and tab and the trailing 0x01 and space are all trimmed.
  EXPECT_EQ(ParseDACCalText(" \t7\x01 \n" + Numbers(kDACCalEntries - 1, "\n"), table), 0u);
  EXPECT_EQ(table[0], 7) << "characters up to 32 are trimmed";
  EXPECT_EQ(ParseDACCalText(Numbers(kDACCalEntries, "\n") + "junk\n", table), 0u) << "lines past the table";
}

TEST(DacCalFileTest, ReaderAppendsALineEndAndCapsTheSize) {
  const std::string path = ::testing::TempDir() + "dac_cal_reader_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << "12";
  std::string text;
  ASSERT_EQ(ReadDACCalFile(path, text), 0u);
  // The reader appends '\r', so an unended last line reaches the parser as an ended one.
  EXPECT_EQ(text, "12\r");
  // A file past the cap: only the capped bytes are read (a sparse file keeps this cheap).
  ASSERT_EQ(::truncate(path.c_str(), kDACCalFileCap + 4096), 0);
  ASSERT_EQ(ReadDACCalFile(path, text), 0u);
  // The capped bytes plus the appended '\r'.
  EXPECT_EQ(text.size(), std::size_t{kDACCalFileCap} + 1);
  EXPECT_EQ(text.back(), '\r');
  std::remove(path.c_str());
  EXPECT_EQ(ReadDACCalFile(path, text), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kavrix
