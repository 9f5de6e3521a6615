// --format csv|json parsed back, and what `list` shows: every slot's identity and
// channels, the devices waiting for firmware, and which bench entry became which slot.
#include <nlohmann/json.hpp>

#include <sstream>

#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using Json = nlohmann::json;

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// A bench whose entries land in other slots than their order would suggest: the waiting
// device takes no slot.
constexpr const char* kBench = R"({"devices": [
  {"id": "waiting", "pid": "0x0040", "driver": "firmware", "name": "Loader"},
  {"id": "dio", "pid": "0x8001", "driver": "legacy", "serial": "0x1234", "name": "Rig DIO"},
  {"id": "adc", "pid": "0x8140", "serial": "0x5678", "name": "Rig ADC"}]})";

using FormatTest = ToolConventionTest;

TEST_F(FormatTest, ListShowsEverySlotAndTheWaitingDevices) {
  const std::string bench = Write("bench.json", kBench);
  std::string out;
  ASSERT_EQ(Run("", "--bench " + bench + " list --format json", out), 0) << out;
  const Json list = Json::parse(out);
  ASSERT_EQ(list.size(), 3u) << out;
  struct Want {
    Json index;
    const char* pid;
    const char* entry;
    const char* driver;
    Json serial, lines, blocks, counters, inputs, outputs;
    bool waiting;
  };
  const Want want[] = {
      {0, "0x8001", "dio", "legacy", "0x0000000000001234", 32, 3, 9, 0, 0, false},
      {1, "0x8140", "adc", "winusb", "0x0000000000005678", 16, 1, 3, 16, 4, false},
      {nullptr, "0x0040", "waiting", "firmware", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].entry);
    const Json& d = list[i];
    EXPECT_EQ(d["index"], want[i].index);
    EXPECT_EQ(d["product_id"], want[i].pid);
    EXPECT_EQ(d["bench_entry"], want[i].entry);
    EXPECT_EQ(d["driver"], want[i].driver);
    EXPECT_EQ(d["serial"], want[i].serial);
    EXPECT_EQ(d["digital_lines"], want[i].lines);
    EXPECT_EQ(d["counter_blocks"], want[i].blocks);
    EXPECT_EQ(d["counters"], want[i].counters);
    EXPECT_EQ(d["analog_inputs"], want[i].inputs);
    EXPECT_EQ(d["analog_outputs"], want[i].outputs);
    EXPECT_EQ(d["simulated"], true);
    EXPECT_EQ(d["waiting_for_firmware"], want[i].waiting);
  }
  // The text says the same for people, the waiting device with the line that loads it.
  ASSERT_EQ(Run("", "--bench " + bench + " list", out), 0) << out;
  EXPECT_NE(out.find("0  0x8001  Rig DIO  digital lines: 32  counters: 3 x 3  analog in: 0"), std::string::npos) << out;
  EXPECT_NE(out.find("bench entry: adc"), std::string::npos) << out;
  EXPECT_NE(out.find("waiting for firmware (firmware upload 0x0040=FILE.hex)"), std::string::npos) << out;
}

TEST_F(FormatTest, CsvAndJsonCarryTheSameValuesAsText) {
  const std::string bench = Write("bench.json", kBench);
  struct Case {
    std::string command;
    std::string text;                  // the text form's line for the first record
    std::vector<std::string> header;   // csv
    std::vector<std::string> first;    // csv's first row
    std::string jsonKey;               // a key of the (first) json object
    Json jsonValue;
  };
  const std::vector<Case> cases = {
      {"adc scan 1", "channel 0: 1638", {"channel", "counts"}, {"0", "1638"}, "counts", 1638},
      {"dio read 0 --byte 1", "byte 1: 0x", {"byte", "value", "decimal"}, {"1"}, "byte", 1},
      {"ctr read 0 0 1", "value ", {"block", "counter", "value"}, {"0", "1"}, "counter", 1},
      {"info 1", "product ID:     0x8140", {"index", "product_id", "name", "simulated", "serial"}, {"1", "0x8140", "Rig ADC"},
       "serial", "0x0000000000005678"},
      {"list", "0  0x8001", {"index", "product_id", "name", "serial", "driver"}, {"0", "0x8001", "Rig DIO"}, "name",
       "Rig DIO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string text, csv, json;
    ASSERT_EQ(Run("", "--bench " + bench + " " + c.command, text), 0) << text;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    ASSERT_EQ(Run("", "--bench " + bench + " " + c.command + " --format csv", csv), 0) << csv;
    const auto rows = CsvRows(csv);
    ASSERT_GE(rows.size(), 2u) << csv;
    for (std::size_t i = 0; i < c.header.size(); ++i) EXPECT_EQ(rows[0].at(i), c.header[i]) << csv;
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(rows[1].at(i), c.first[i]) << csv;
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << csv;
    ASSERT_EQ(Run("", "--bench " + bench + " " + c.command + " --format json", json), 0) << json;
    const Json parsed = Json::parse(json);
    const Json& first = parsed.is_array() ? parsed.at(0) : parsed;
    EXPECT_EQ(first.at(c.jsonKey), c.jsonValue) << json;
    // Every csv cell of the first row is the json value (strings as they are, numbers
    // and flags as printed).
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
      const Json& v = first.at(rows[0][i]);
      EXPECT_EQ(rows[1][i], v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump()) << rows[0][i];
    }
  }
  std::string out;
  EXPECT_EQ(Run("", "--sim list --format xml", out), 2) << out;
}

// adc acquire --format csv: a row per whole scan, a column per channel of the device's scan,
// the same counts as the raw words, or volts.
TEST_F(FormatTest, AcquireAsCsvHasAColumnPerChannel) {
  std::string raw, counts, volts;
  const std::string acquire = "--sim adc acquire 2 --bytes 330 --rate 20000 --out - -q";  // 10 scans and a part
  ASSERT_EQ(RunShell(std::string("env ") + kNoSimulator + " " + KAVRIX_TOOL_PATH + " " + acquire + " 2>/dev/null | od -An -tu2 -v", raw), 0);
  std::vector<unsigned> words;
  std::istringstream rawIn(raw);
  for (unsigned w; rawIn >> w;) words.push_back(w);
  ASSERT_EQ(words.size(), 165u) << raw;
  ASSERT_EQ(RunShell(std::string("env ") + kNoSimulator + " " + KAVRIX_TOOL_PATH + " " + acquire + " --format csv 2>/dev/null", counts), 0);
  ASSERT_EQ(RunShell(std::string("env ") + kNoSimulator + " " + KAVRIX_TOOL_PATH + " " + acquire + " --format csv --volts 2>/dev/null", volts), 0);
  const auto c = CsvRows(counts), v = CsvRows(volts);
  ASSERT_EQ(c.size(), 11u) << "a header and the 10 whole scans\n" << counts;
  ASSERT_EQ(v.size(), 11u) << volts;
  ASSERT_EQ(c[0].size(), 17u) << counts;
  EXPECT_EQ(c[0][0], "scan");
  // The header says the unit.
  for (std::size_t ch = 0; ch < 16; ++ch) EXPECT_EQ(c[0][ch + 1], "ch" + std::to_string(ch) + "_counts");
  for (std::size_t ch = 0; ch < 16; ++ch) EXPECT_EQ(v[0][ch + 1], "ch" + std::to_string(ch) + "_volts");
  for (std::size_t scan = 0; scan < 10; ++scan) {
    EXPECT_EQ(c[scan + 1][0], std::to_string(scan));
    for (std::size_t ch = 0; ch < 16; ++ch) {
      EXPECT_EQ(c[scan + 1].at(ch + 1), std::to_string(words[scan * 16 + ch])) << scan << " " << ch;
      // The bench's level of each channel on 0..10 V: 0.25 V + 0.05 V a channel.
      EXPECT_NEAR(std::stod(v[scan + 1].at(ch + 1)), 0.25 + 0.05 * ch, 0.001) << scan << " " << ch;
    }
  }
}

}  // namespace
}  // namespace kavrix::test
