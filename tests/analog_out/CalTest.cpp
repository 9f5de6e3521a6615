// D/A calibration tables: files parsed whole before the flash is touched, the table
// written to the channel's two sectors, and the keywords that clear it.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "DacTest.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

// Tests against a slow-wave device's flash; each file made by File is removed in TearDown before
// the base class tears down.
class CalTest : public DacTest {
 protected:
  void SetUp() override { Bench(kSlowWavePid); }
  void TearDown() override {
    for (const auto& p : files_) std::remove(p.c_str());
    DacTest::TearDown();
  }
  // A file of this test process with the given text.
  std::string File(const std::string& text) {
    // The process id and the count of files made so far keep each path distinct, both within a
    // test process and across test processes.
    const std::string path = ::testing::TempDir() + "dac_cal_" + std::to_string(::getpid()) + "_" +
                             std::to_string(files_.size()) + ".txt";
    // Binary mode keeps the "\r" and "\r\n" line ends exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  // n lines of `line(i)` joined by `end`.
  template <typename F>
  static std::string Lines(std::size_t n, F line, const std::string& end = "\n") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += line(i) + end;
    return s;
  }
  // Entry i's value is i × 7 in 16 bits, so entry 9362 is 65534 and entry 65535 wraps to 65529.
  static std::string Decimal(std::size_t i) { return std::to_string((i * 7) & 0xFFFF); }
  // The flash sectors that hold anything, from the device.
  static Json Sectors() { return State(0)["flash"]["sectors"]; }
  // The table the device holds for `channel`, entry by entry (erased words read 0xFFFF).
  static std::vector<std::uint16_t> Table(std::uint32_t channel) {
    // Channel n's table is sectors 2n and 2n + 1, 0x10000 bytes each; absent sectors stay 0xFF,
    // and each entry is read low byte first.
    const Json sectors = Sectors();
    std::vector<std::uint8_t> bytes(0x20000, 0xFF);
    for (std::uint32_t s = 0; s < 2; ++s) {
      const std::string key = std::to_string(2 * channel + s);
      if (!sectors.contains(key)) continue;
      const auto part = Bytes(sectors[key].get<std::string>());
      std::copy(part.begin(), part.end(), bytes.begin() + s * 0x10000);
    }
    std::vector<std::uint16_t> t(0x10000);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return t;
  }
  std::vector<std::string> files_;
};

// Channel 3 uses sectors 6 and 7, erased in that order, and no other sector holds data.
TEST_F(CalTest, GoodFileLandsInTheChannelsSectors) {
  const std::string path = File(Lines(65536, Decimal));
  ASSERT_EQ(DACSetChannelCal(0, 3, path.c_str()), 0u);
  const auto table = Table(3);
  for (std::size_t i : {0u, 1u, 9362u, 65535u}) EXPECT_EQ(table[i], (i * 7) & 0xFFFF) << i;
  const Json sectors = Sectors();
  EXPECT_EQ(sectors.size(), 2u);
  EXPECT_TRUE(sectors.contains("6") && sectors.contains("7"));
  const auto erases = Requests("0xFC");
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0]["index"], "0x0006");
  EXPECT_EQ(erases[1]["index"], "0x0007");
  EXPECT_TRUE(Requests("0xF0").empty()) << "a loaded table is not announced";
}

TEST_F(CalTest, LineEndsBlankAndPaddedLinesLoadTheSameTable) {
  const std::string bare = File(Lines(65536, Decimal));
  ASSERT_EQ(DACSetChannelCal(0, 0, bare.c_str()), 0u);
  const auto expected = Table(0);
  // A lone \r ends a line too, blank lines are skipped, and spaces and tabs around a number are
  // trimmed.
  const std::string variants[] = {
      Lines(65536, Decimal, "\r\n"),
      Lines(65536, Decimal, "\r"),
      "\n\r\n" + Lines(65536, [](std::size_t i) { return " \t" + Decimal(i) + "  \t"; }, "\r\n\r\n"),
      // The last line needs no end, and lines past the 65,536th are not read.
      Lines(65535, Decimal) + Decimal(65535),
      Lines(65536, Decimal) + "not a number\n",
  };
  for (const auto& text : variants) {
    SCOPED_TRACE(text.substr(0, 12));
    ASSERT_EQ(DACSetChannelCal(0, 1, File(text).c_str()), 0u);
    EXPECT_EQ(Table(1), expected);
  }
}

TEST_F(CalTest, HexadecimalFormsAndSignedDecimals) {
  // Each form is 0x1A2B: $, x, X, 0x and 0X prefix hexadecimal in either case, 6699 is its
  // decimal, and -58837 + 65536 = 6699.
  const std::string forms[] = {"$1A2B", "x1A2B", "X1a2b", "0x1A2B", "0X00001A2B", "6699", "+6699", "-58837"};
  for (const auto& f : forms) {
    SCOPED_TRACE(f);
    ASSERT_EQ(DACSetChannelCal(0, 2, File(Lines(65536, [&](std::size_t) { return f; })).c_str()), 0u);
    EXPECT_EQ(Table(2)[65535], 0x1A2B);
  }
  ASSERT_EQ(DACSetChannelCal(0, 2, File(Lines(65536, [](std::size_t) { return "0x12345678"; })).c_str()), 0u);
  EXPECT_EQ(Table(2)[0], 0x5678) << "the low 16 bits of a 32-bit number";
}

TEST_F(CalTest, ShortOrMalformedFilesLeaveTheFlashUntouched) {
  struct Case {
    std::string text;
    std::uint32_t code;
  };
  // 65535 numbers are too few however many blank lines follow; a line of only spaces, two numbers
  // on one line, a bare 0x or a number above 32 bits fails the whole file before any flash
  // request.
  const Case cases[] = {
      {Lines(65535, Decimal), ERROR_HANDLE_EOF},
      {Lines(65535, Decimal, "\n\n"), ERROR_HANDLE_EOF},
      {"", ERROR_HANDLE_EOF},
      {Lines(100, Decimal) + "12 34\n" + Lines(65536, Decimal), ERROR_INVALID_DATA},
      {Lines(100, Decimal) + "0x\n" + Lines(65536, Decimal), ERROR_INVALID_DATA},
      {Lines(100, Decimal) + "4294967296\n" + Lines(65536, Decimal), ERROR_INVALID_DATA},
      {Lines(100, Decimal) + "   \n" + Lines(65536, Decimal), ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ClearLog();
    EXPECT_EQ(DACSetChannelCal(0, 0, File(c.text).c_str()), c.code);
    EXPECT_TRUE(Log("control").empty()) << "nothing erased or written";
  }
  EXPECT_TRUE(Sectors().empty());
}

TEST_F(CalTest, KeywordsClearTheTableAndLowerCaseIsAFileName) {
  ASSERT_EQ(DACSetChannelCal(0, 4, File(Lines(65536, Decimal)).c_str()), 0u);
  // Each keyword erases channel 4's sectors 8 and 9 and then sends 0xF0 with index 4, leaving no
  // sector with data.
  for (const char* keyword : {":1TO1:", ":NONE:"}) {
    SCOPED_TRACE(keyword);
    ASSERT_EQ(DACSetChannelCal(0, 4, File(Lines(65536, Decimal)).c_str()), 0u);
    ClearLog();
    ASSERT_EQ(DACSetChannelCal(0, 4, keyword), 0u);
    EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xFC/0x0000/0x0008", "0xFC/0x0000/0x0009", "0xF0/0x0000/0x0004"}));
    EXPECT_TRUE(Sectors().empty());
  }
  ClearLog();
  // The keywords match only in upper case; in lower case the name is looked up as a file, and the
  // bench records one clear of channel 4 for each keyword.
  for (const char* name : {":1to1:", ":none:"}) EXPECT_EQ(DACSetChannelCal(0, 4, name), ERROR_FILE_NOT_FOUND) << name;
  EXPECT_TRUE(Log("control").empty());
  EXPECT_EQ(Out()["cal_cleared"], (std::vector<int>{4, 4}));
}

TEST_F(CalTest, ChecksComeBeforeTheName) {
  // The channel is checked before the name, so channel 16 is refused even with a keyword; devices
  // without flash, or with outputs but no tables, refuse the keyword.
  EXPECT_EQ(DACSetChannelCal(0, 16, ":NONE:"), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DACSetChannelCal(0, 0, nullptr), ERROR_INTERNAL_ERROR) << "an unreadable name";
  EXPECT_EQ(DACSetChannelCal(0, 0, "/no/such/dir/table.txt"), kMissingFolderError);
  Bench(kImmediatePid);
  // If loading the immediate device skipped the test, the remaining checks are not run.
  if (IsSkipped()) return;
  EXPECT_EQ(DACSetChannelCal(0, 0, ":NONE:"), ERROR_BAD_TOKEN_TYPE) << "no flash";
  Bench(kAdcDacPid);
  EXPECT_EQ(DACSetChannelCal(0, 0, ":NONE:"), ERROR_BAD_TOKEN_TYPE) << "outputs without tables";
  EXPECT_TRUE(Log("control").empty());
}

}  // namespace
}  // namespace kavrix::test
