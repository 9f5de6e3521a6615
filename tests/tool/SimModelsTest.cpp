// kavrix sim models: the product IDs the simulator knows and what each offers; the README's
// table of simulated products is its output.
#include <nlohmann/json.hpp>

#include <fstream>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using Json = nlohmann::json;
using SimModelsTest = ToolConventionTest;

TEST_F(SimModelsTest, KnownProductsWithTheirFeatures) {
  std::string out;
  ASSERT_EQ(Run("", "sim models --format json", out), 0) << "runs without --sim: it is about the simulator\n" << out;
  const Json models = Json::parse(out);
  // The lambda returns a null Json when no entry has that product_id, so callers test is_object or
  // is_null. Product IDs compare as hex strings.
  const auto find = [&](const std::string& pid) -> Json {
    for (const auto& m : models)
      if (m["product_id"] == pid) return m;
    return nullptr;
  };
  struct Case {
    const char* pid;
    int lines, blocks, inputs, outputs;
    const char* feature;  // one of its features
  };
  const Case cases[] = {
      {"0x8001", 32, 3, 0, 0, "counters"},   {"0x8140", 16, 1, 16, 4, "analog_in"},
      {"0x8070", 16, 0, 0, 16, "flash"},     {"0x800F", 32, 0, 0, 1, "dio_stream"},
      {"0x4002", 0, 0, 0, 8, "analog_out"},  {"0x8045", 16, 1, 64, 0, "analog_in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    const Json m = find(c.pid);
    ASSERT_TRUE(m.is_object()) << out;
    EXPECT_EQ(m["digital_lines"], c.lines);
    EXPECT_EQ(m["counter_blocks"], c.blocks);
    EXPECT_EQ(m["analog_inputs"], c.inputs);
    EXPECT_EQ(m["analog_outputs"], c.outputs);
    // Features form one space-separated string. Padding both sides with spaces matches whole words
    // only, so a feature that merely begins with the wanted name does not count.
    EXPECT_NE((" " + m["features"].get<std::string>() + " ").find(std::string(" ") + c.feature + " "), std::string::npos)
        << m.dump();
  }
  EXPECT_TRUE(find("0x8000").is_null()) << "a product ID without firmware of its own is not listed";
  EXPECT_TRUE(find("0x4010").is_null());
}

TEST_F(SimModelsTest, TheReadmeTableIsTheCommandsOutput) {
  std::string table;
  ASSERT_EQ(Run("", "sim models", table), 0) << table;
  // The README is taken two folders above the fixtures directory. If it is missing, the text is
  // empty and the check below fails.
  std::ifstream in(std::string(KAVRIX_FIXTURES) + "/../../README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The plain-format table must appear byte for byte as a substring of the README.
  EXPECT_NE(readme.find(table), std::string::npos) << "README.md: paste the output of `kavrix sim models`:\n" << table;
}

}  // namespace
}  // namespace kavrix::test
