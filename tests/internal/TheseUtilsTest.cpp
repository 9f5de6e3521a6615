// The text and hexadecimal helpers behind the firmware list and Intel HEX files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/TheseUtils.h"

namespace kavrix {
namespace {

// CR LF, a lone LF and a lone CR each end one line, and the text after the last end is always one
// more line, so an empty text gives one empty line.
TEST(TheseUtilsTest, SplitLinesOnCRLFAndCRLF) {
  using L = std::vector<std::string>;
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (L{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines(""), (L{""}));
  EXPECT_EQ(SplitLines("a\n\nb"), (L{"a", "", "b"}));
  EXPECT_EQ(SplitLines("a\r\n"), (L{"a", ""}));
  EXPECT_EQ(SplitLines("a\n\r"), (L{"a", "", ""})) << "LF CR is two line ends";
}

TEST(TheseUtilsTest, PositionsAndSplits) {
  // Positions are 1-based and the search starts at the given one: the first '=' sits at index 2
  // and comes back as 3; 0 means none, also for a start past the end.
  EXPECT_EQ(PosFrom('=', "ab=cd=e", 1), 3u);
  EXPECT_EQ(PosFrom('=', "ab=cd=e", 4), 6u);
  EXPECT_EQ(PosFrom('=', "ab=cd=e", 7), 0u);
  EXPECT_EQ(PosFrom('=', "ab", 99), 0u);
  std::string l, r;
  SplitAtChar("0040=C:\\fw\\a=b.hex", '=', l, r);
  EXPECT_EQ(l, "0040");
  EXPECT_EQ(r, "C:\\fw\\a=b.hex") << "the path is everything after the first =";
  // Without a separator the whole text goes left and the right part is emptied, not left as the
  // last split set it.
  SplitAtChar("no separator", '=', l, r);
  EXPECT_EQ(l, "no separator");
  EXPECT_EQ(r, "");
}

TEST(TheseUtilsTest, HexDigits) {
  // An empty string counts as hexadecimal and HexToInt makes it 0; an odd digit count in
  // HexToBytes fills only the last byte's high half, so ABC gives AB C0.
  EXPECT_TRUE(IsHexString(""));
  EXPECT_TRUE(IsHexString("09afAF"));
  EXPECT_FALSE(IsHexString("0x10"));
  EXPECT_EQ(HexToInt("8040"), 0x8040u);
  EXPECT_EQ(HexToInt("fF"), 0xFFu);
  EXPECT_EQ(HexToInt(""), 0u);
  EXPECT_EQ(HexToBytes("0102A0ff"), std::string("\x01\x02\xA0\xFF", 4));
  EXPECT_EQ(HexToBytes("ABC"), std::string("\xAB\xC0", 2));
  try {
    HexDigitValue('g');
    FAIL() << "no error for g";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid hex character \"g\"");
  }
  EXPECT_THROW(HexToInt("12G4"), std::invalid_argument);
}

TEST(TheseUtilsTest, HexRecordsKeepDataRecordsInFileOrder) {
  // Only data records become chunks, in the order met; the empty line and the type 01, 02 and 04
  // records add none, and the 04 record leaves the next chunk's address at 0x0010.
  const auto chunks = ParseHexRecords({":020000040001F9", ":0400100002000603E1", "", ":01000000AA55",
                                       ":00000001FF", ":0200000212340A"});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].Addr, 0x0010);
  EXPECT_EQ(chunks[0].Data, std::string("\x02\x00\x06\x03", 4));
  EXPECT_EQ(chunks[1].Addr, 0x0000);
  EXPECT_EQ(chunks[1].Data, "\xAA");
}

TEST(TheseUtilsTest, OneMalformedLineEmptiesTheResult) {
  const char* bad[] = {
      "0400100002000603E1",    // no colon
      ":0400100002000603E",    // even length
      ":04001000020006G3E1",   // not hexadecimal
      ":0400100002000603E1 ",  // trailing space
  };
  // A single bad line empties the whole result even after a good one.
  for (const char* line : bad)
    EXPECT_TRUE(ParseHexRecords({":01000000AA55", line}).empty()) << line;
  EXPECT_TRUE(ParseHexRecords({}).empty());
  // A data record too short to hold a checksum loads nothing at its address.
  const auto chunks = ParseHexRecords({":00000500"});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].Addr, 5);
  EXPECT_TRUE(chunks[0].Data.empty());
}

}  // namespace
}  // namespace kavrix
