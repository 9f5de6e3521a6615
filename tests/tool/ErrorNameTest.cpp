// The tools print a failure's Windows name beside its number: every code the library's
// header defines has its name, and nothing else has one.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "ErrorName.h"

namespace kavrix::test {
namespace {

TEST(ErrorNameTest, EveryCodeOfTheHeaderHasItsOwnName) {
  std::ifstream header(KAVRIX_ERRORS_HEADER);
  ASSERT_TRUE(header) << KAVRIX_ERRORS_HEADER;
  const std::regex define(R"(^#define (ERROR_[A-Z_]+) ([0-9]+)u\s*$)");
  std::set<std::uint32_t> codes;
  std::string line;
  while (std::getline(header, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, define)) continue;
    const auto code = static_cast<std::uint32_t>(std::stoul(m[2]));
    codes.insert(code);
    EXPECT_EQ(cli::ErrorName(code), m[1].str()) << "code " << code;
  }
  EXPECT_GE(codes.size(), 40u) << "the header's codes were not found";
  for (std::uint32_t code : {3u, 99u, 1618u, 0xFFFFFFFFu}) {
    if (codes.count(code) == 0) {
      EXPECT_EQ(cli::ErrorName(code), "") << "code " << code;
    }
  }
}

}  // namespace
}  // namespace kavrix::test
