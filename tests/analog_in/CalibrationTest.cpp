// A/D calibration tables: the support query, the sources of table content, the upload
// as the device sees it, the save file, and readings made true by ":AUTO:".
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AdcTest.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

namespace fs = std::filesystem;

constexpr double kNominalReference = 65102.80704;

class CalibrationTest : public AdcTest {
 protected:
  void SetUp() override { dir_ = fs::temp_directory_path() / ("kavrix-cal-" + std::to_string(getpid())); fs::create_directories(dir_); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    AdcTest::TearDown();
  }
  void Bench(const Json& analogIn, const std::string& driver = "winusb", const Json& extra = Json::object()) {
    Json device = extra;
    device["analog_in"] = analogIn;
    LoadBench({DeviceJson(kBulk16, driver, device)});
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  // A file of `words` 16-bit words, word i = f(i).
  template <typename F>
  std::string WriteWords(const std::string& name, std::size_t words, F f) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    for (std::size_t i = 0; i < words; ++i) {
      const std::uint16_t w = f(i);
      out.put(static_cast<char>(w & 0xFF)).put(static_cast<char>(w >> 8));
    }
    return PathOf(name);
  }
  static std::vector<std::uint16_t> ReadWords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) | static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return words;
  }
  static Json Tables() { return State(0)["analog_in"]["calibration"]; }
  static Json Entries(const std::vector<std::uint16_t>& at3) {
    return {{"0", at3[0]}, {"32768", at3[1]}, {"65535", at3[2]}};
  }
  static std::vector<Json> TableWrites() {
    std::vector<Json> out;
    for (auto& e : Log("bulk"))
      if (e["ep"] == "0x02") out.push_back(e);
    return out;
  }

  // Runs `name` once to find the transfer at which `at` first holds, then loads the
  // bench anew (the same transfers happen again) with the device set to vanish there, and
  // runs it again; the second run's result.
  template <typename At>
  std::uint32_t RunWithDeviceGoneAt(const std::string& name, const std::string& save, At at) {
    Bench(Json::object());
    EXPECT_EQ(ADC_SetCalAndSave(0, name.c_str(), save.c_str()), 0u);
    std::uint32_t transfers = 0;
    bool found = false;
    for (auto& e : Log()) {
      if (e["kind"] == "ioctl") continue;  // answered by the host, not the device
      if ((found = at(e))) break;
      ++transfers;
    }
    EXPECT_TRUE(found);
    Bench(Json::object());
    EXPECT_EQ(kavrix_sim_fail(0, ("{\"unplug_after\": " + std::to_string(transfers) + "}").c_str()), 0);
    return ADC_SetCalAndSave(0, name.c_str(), save.c_str());
  }

  fs::path dir_;
};

TEST_F(CalibrationTest, TheQueryAsksTheDeviceForTables) {
  struct Case {
    const char* name;
    Json analogIn;
    std::uint32_t result;
  } cases[] = {{"tables", Json::object(), 0}, {"no tables", {{"calibration", false}}, ERROR_NOT_SUPPORTED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench(c.analogIn);
    EXPECT_EQ(ADC_QueryCal(0), c.result);
    const auto query = Requests("0xBA");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0]["length"], 1);
    EXPECT_EQ(query[0]["dir"], "in");
    // A device without tables refuses every load before anything is changed.
    if (c.result != 0) {
      ClearLog();
      EXPECT_EQ(ADC_SetCal(0, ":1TO1:"), ERROR_NOT_SUPPORTED);
      EXPECT_TRUE(Requests("0xBE").empty());
      EXPECT_TRUE(TableWrites().empty());
    }
  }
  LoadBench({DeviceJson(kImmediate, "winusb")});
  EXPECT_EQ(ADC_QueryCal(0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_SetCal(0, ":1TO1:"), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(CalibrationTest, InitializeWithNothingToDoTouchesNothing) {
  Bench(Json::object());
  for (std::uint32_t index : {0u, 7u, 31u, 1000u, 0xFFFFFFFDu}) {
    EXPECT_EQ(ADC_Initialize(index, nullptr, nullptr, nullptr), 0u) << index;
    std::uint32_t zero = 0;
    std::uint8_t block[20] = {};
    EXPECT_EQ(ADC_Initialize(index, block, &zero, nullptr), 0u) << "size 0 writes no block";
  }
  EXPECT_TRUE(Log().empty());
  // Both steps when asked: the block, then the table.
  std::vector<std::uint8_t> block(20, 0);
  block[16] = 5;
  block[18] = 0x30;
  std::uint32_t size = 20;
  EXPECT_EQ(ADC_Initialize(0, block.data(), &size, ":1TO1:"), 0u);
  EXPECT_EQ(DeviceBlock(), block) << "the run puts the block it found back";
  EXPECT_EQ(Tables()["bipolar"]["loaded"], true);
  EXPECT_NE(ADC_Initialize(9, block.data(), &size, nullptr), 0u) << "the block write validates the index";
}

TEST_F(CalibrationTest, NamesWithAColonAreKeywordsOrRefused) {
  Bench(Json::object());
  const auto before = DeviceBlock();
  for (const char* name : {":auto:", ":Norm:", ":1to1:", ":none:", ":FILE:", ":", ":AUTO"}) {
    SCOPED_TRACE(name);
    ClearLog();
    EXPECT_EQ(ADC_SetCal(0, name), ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(TableWrites().empty());
    EXPECT_EQ(DeviceBlock(), before);
  }
  EXPECT_EQ(ADC_SetCal(0, PathOf("missing.cal").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ADC_SetCalAndSave(0, ":1TO1:", (dir_ / "no-such-dir" / "save.cal").string().c_str()), kMissingFolderError);
  EXPECT_EQ(DeviceBlock(), before);
  EXPECT_EQ(Tables()["unipolar"]["loaded"], false);
  EXPECT_EQ(ADC_SetCal(0, nullptr), ERROR_INTERNAL_ERROR) << "a bad name pointer ends in the guard, not a crash";
}

TEST_F(CalibrationTest, FilesLoadOneTableBothTablesOrNone) {
  Bench(Json::object());
  const std::string one = WriteWords("one.cal", 65536, [](std::size_t i) { return static_cast<std::uint16_t>(65535 - i); });
  const std::string two = WriteWords("two.cal", 131072, [](std::size_t i) {
    return static_cast<std::uint16_t>(i < 65536 ? i / 2 : 65535 - (i - 65536) / 4);
  });
  const std::string shortFile = WriteWords("short.cal", 50000, [](std::size_t i) { return static_cast<std::uint16_t>(i); });

  EXPECT_EQ(ADC_SetCal(0, shortFile.c_str()), ERROR_HANDLE_EOF);
  EXPECT_TRUE(TableWrites().empty());

  // One table goes into the table the caller's block selects: bit 2 clear, unipolar.
  ClearLog();
  ASSERT_EQ(ADC_SetCal(0, one.c_str()), 0u);
  Json t = Tables();
  EXPECT_EQ(t["unipolar"]["entries"], Entries({65535, 32767, 0}));
  EXPECT_EQ(t["bipolar"]["loaded"], false);
  EXPECT_TRUE(Requests("0xBE").size() == 1) << "only the restore writes a block";

  // Two tables: the bipolar one first.
  ASSERT_EQ(ADC_SetCal(0, two.c_str()), 0u);
  t = Tables();
  EXPECT_EQ(t["bipolar"]["entries"], Entries({0, 16384, 32767}));
  EXPECT_EQ(t["unipolar"]["entries"], Entries({65535, 57343, 49152}));
}

TEST_F(CalibrationTest, IdentityTablesGoToBothTablesAndTwiceIntoTheSaveFile) {
  Bench(Json::object());
  const auto before = DeviceBlock();
  const std::string save = PathOf("save.cal");
  ASSERT_EQ(ADC_SetCalAndSave(0, ":1TO1:", save.c_str()), 0u);
  const auto words = ReadWords(save);
  ASSERT_EQ(words.size(), 131072u) << "262,144 bytes";
  for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], i % 65536) << "word " << i;
  for (const char* table : {"bipolar", "unipolar"}) EXPECT_EQ(Tables()[table]["entries"], Entries({0, 32768, 65535})) << table;
  EXPECT_EQ(DeviceBlock(), before);
  // ":NONE:" is the same; without a save file nothing is written anywhere.
  ASSERT_EQ(ADC_SetCal(0, ":NONE:"), 0u);
}

struct SpeedCase {
  const char* speed;
  const char* driver;
  std::uint32_t chunkWords;
  std::size_t writes;
};

TEST_F(CalibrationTest, TheUploadGoesInChunksOfFourPacketsConfirmedOneByOne) {
  // The bus speed comes from the legacy driver; on the WinUSB path it cannot be asked,
  // and the small chunks are taken.
  const SpeedCase cases[] = {
      {"full", "legacy", 128, 1 + 512}, {"high", "legacy", 1024, 1 + 64}, {"high", "winusb", 128, 1 + 512}};
  for (SpeedCase c : cases) {
    SCOPED_TRACE(std::string(c.speed) + " " + c.driver);
    // Through libusb every handle can ask the bus speed: a WinUSB-path device at high
    // speed takes the large chunks too.
    if (ThroughNativeBackend() && std::string(c.speed) == "high") c = cases[1];
    Bench(Json::object(), c.driver, {{"speed", c.speed}});
    const std::string one = WriteWords("ramp.cal", 65536, [](std::size_t i) { return static_cast<std::uint16_t>(i ^ 0x5A5A); });
    ClearLog();
    ASSERT_EQ(ADC_SetCal(0, one.c_str()), 0u);
    const auto writes = TableWrites();
    const auto stores = Requests("0xBB");
    ASSERT_EQ(writes.size(), c.writes);
    ASSERT_EQ(stores.size(), c.writes);
    // The first chunk twice, then every chunk in order; each store names its chunk.
    for (std::size_t k = 0; k < writes.size(); ++k) {
      const std::uint32_t first = k == 0 ? 0 : static_cast<std::uint32_t>((k - 1) * c.chunkWords);
      EXPECT_EQ(writes[k]["length"], c.chunkWords * 2) << k;
      EXPECT_EQ(writes[k]["transferred"], c.chunkWords * 2) << k;
      char value[8], index[8];
      std::snprintf(value, sizeof value, "0x%04X", first);
      std::snprintf(index, sizeof index, "0x%04X", c.chunkWords);
      EXPECT_EQ(stores[k]["value"], value) << k;
      EXPECT_EQ(stores[k]["index"], index) << k;
      EXPECT_EQ(stores[k]["length"], 0) << k;
    }
    EXPECT_EQ(Tables()["unipolar"]["entries"], Entries({0x5A5A, 32768 ^ 0x5A5A, 65535 ^ 0x5A5A}));
  }
}

class AutoCalibrationTest : public CalibrationTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AutoCalibrationTest, AMeasuredCalibrationMakesTheReadingsTrue) {
  // 1.5 % low gain and 40 counts of offset; a 1.5 % high gain would push the reference
  // past full scale on the unipolar range, where no table can undo the clipping.
  const Json inputs = {{"0", {{"volts", 1.234}}}, {"1", {{"volts", 7.5}}}, {"2", {{"volts", 9.2}}},
                       {"3", {{"volts", -4.321}}}, {"4", {{"volts", 0.05}}}, {"5", {{"volts", 8.8}}},
                       {"gain_error", 0.985}, {"offset_error", 40}};
  Bench(inputs, GetParam());
  std::uint8_t codes[16] = {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(ADC_RangeAll(0, codes, 0), 0u);
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 5), 0u);
  const auto oneCount = [&](int c) { return (codes[c] & 1 ? 20.0 : 10.0) / 65536; };

  double raw[16] = {};
  ASSERT_EQ(ADC_GetScanV(0, raw), 0u);
  EXPECT_GT(std::fabs(raw[1] - 7.5), 50 * oneCount(1)) << "before: the converter's error shows";
  const auto before = DeviceBlock();

  ASSERT_EQ(ADC_SetCal(0, ":AUTO:"), 0u);
  EXPECT_EQ(DeviceBlock(), before) << "the caller's block is put back";
  double volts[16] = {};
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  for (int c = 0; c < 6; ++c)
    EXPECT_NEAR(volts[c], inputs[std::to_string(c)]["volts"].get<double>(), 2 * oneCount(c)) << "channel " << c;
  const Json t = Tables();
  EXPECT_EQ(t["bipolar"]["loaded"], true);
  EXPECT_EQ(t["unipolar"]["loaded"], true);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AutoCalibrationTest, ::testing::Values("winusb", "legacy"));

struct OutOfToleranceCase {
  const char* name;
  Json analogIn;
  std::uint32_t uploads;  // 1: refused in the first pass; 3: the first pass finished
};

TEST_F(CalibrationTest, AReadingOutOfToleranceEndsTheRunWithTheBlockRestored) {
  const OutOfToleranceCase cases[] = {
      // 10,000 unipolar counts are 5000 on the bipolar range: the first pass refuses.
      {"reference 5000 counts off (bipolar pass)", {{"reference", kNominalReference - 10000}}, 1},
      // 5000 unipolar counts pass the bipolar check (2500) and fail the unipolar one.
      {"reference 5000 counts off (unipolar pass)", {{"reference", kNominalReference - 5000}}, 3},
      {"ground 300 counts off", {{"offset_error", 300}}, 1},
      // Within the tolerance, but clipped at full scale: no true table can come of it.
      {"reference clipped by a 1.5 % high gain", {{"gain_error", 1.015}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench(c.analogIn, "legacy", {{"speed", "high"}});
    ASSERT_EQ(ADC_SetOversample(0, 9), 0u);
    ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);
    const auto before = DeviceBlock();
    EXPECT_EQ(ADC_SetCal(0, ":AUTO:"), ERROR_INVALID_DATA);
    EXPECT_EQ(DeviceBlock(), before);
    const Json t = Tables();
    // What was uploaded stays: the identity table the measurements needed, and the
    // bipolar table when its pass had finished.
    EXPECT_EQ(t["stores"], c.uploads * 65) << "65 chunks per upload at high speed";
    EXPECT_EQ(t["bipolar"]["loaded"], true);
    EXPECT_EQ(t["unipolar"]["loaded"], c.uploads == 3);
    if (c.uploads == 1) {
      EXPECT_EQ(t["bipolar"]["entries"], Entries({0, 32768, 65535}));
    }
  }
}

TEST_F(CalibrationTest, TheNominalCalibrationUsesTheStoredReference) {
  struct Case {
    const char* stored;
    double reference;
  } cases[] = {{"FFFF", kNominalReference}, {"0000", kNominalReference}, {"60EA", 60000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Bench(Json::object(), "winusb", {{"eeprom", {{"0x1DF2", c.stored}}}});
    const std::string save = PathOf("norm.cal");
    ASSERT_EQ(ADC_SetCalAndSave(0, ":NORM:", save.c_str()), 0u);
    const auto words = ReadWords(save);
    ASSERT_EQ(words.size(), 131072u);
    EXPECT_EQ(words[0], 0) << "below ground is limited to 0";
    EXPECT_EQ(words[66], 0);
    EXPECT_EQ(words[65087], std::nearbyint(c.reference));
    EXPECT_EQ(words[32768], std::nearbyint((32768 - 66.0) / (65087 - 66) * c.reference));
    EXPECT_EQ(words[65535], c.reference > 65000 ? 65535 : std::nearbyint((65535 - 66.0) / (65087 - 66) * c.reference));
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 65536, words.begin() + 65536)) << "the same table twice";
    const auto eeprom = Requests("0xA2");
    ASSERT_FALSE(eeprom.empty());
    EXPECT_EQ(eeprom.back()["value"], "0x1DF2");
    EXPECT_EQ(eeprom.back()["length"], 2);
  }
}

TEST_F(CalibrationTest, AnUploadThatFailsIsReportedEvenWhenLaterStepsSucceed) {
  // Gone at the first pass's tenth chunk: the save-file writes after it would succeed.
  std::uint32_t tableWrites = 0;
  const std::uint32_t r = RunWithDeviceGoneAt(":1TO1:", PathOf("save.cal"),
                                              [&](const Json& e) { return e["kind"] == "bulk" && ++tableWrites == 10; });
  EXPECT_NE(r, 0u) << "the failed upload is the run's result";
  EXPECT_NE(r, ERROR_INTERNAL_ERROR);
  EXPECT_EQ(TableWrites().size(), 10u) << "nine chunks went through; the run ends at the failed tenth";
}

TEST_F(CalibrationTest, AFailedMeasurementEndsTheRunWithTheScansCode) {
  // Gone when the first measurement arms its scan: the scan's code, not a reading.
  const std::uint32_t r = RunWithDeviceGoneAt(":AUTO:", PathOf("save.cal"),
                                              [](const Json& e) { return e["kind"] == "control" && e["request"] == "0xBC"; });
  EXPECT_NE(r, 0u);
  EXPECT_NE(r, ERROR_INVALID_DATA) << "a code is never taken for a reading";
  EXPECT_NE(r, ERROR_INTERNAL_ERROR);
  EXPECT_TRUE(Log("bulk").size() > 0 && Log("bulk").back()["ep"] == "0x02") << "no scan was read";
}

// Everything in the test folder, so that a file left behind shows.
std::vector<std::string> FolderListing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(CalibrationTest, ARunThatFailsLeavesTheSaveFileAsItWas) {
  const std::string previous = "the table file of an earlier, good run";
  struct Case {
    const char* name;
    Json analogIn;
    std::string calibration;  // a keyword, or the name of a file in the test folder
    const char* fault;        // armed before the run, or null
    std::uint32_t result;
  } cases[] = {
      // The bipolar pass finishes and saves its table before the unipolar pass refuses.
      {"measured, refused in the second pass", {{"reference", kNominalReference - 5000}}, ":AUTO:", nullptr,
       ERROR_INVALID_DATA},
      {"a table file too short", Json::object(), "short.cal", nullptr, ERROR_HANDLE_EOF},
      {"a table file that is not there", Json::object(), "missing.cal", nullptr, ERROR_FILE_NOT_FOUND},
      {"no such keyword", Json::object(), ":FILE:", nullptr, ERROR_MOD_NOT_FOUND},
      // Well into the first table's upload, two transfers in a row: one of them is a
      // chunk of the table.
      {"the upload fails", Json::object(), ":1TO1:", R"({"transfers": 2, "error": 31, "after": 200})",
       ERROR_GEN_FAILURE},
  };
  WriteWords("short.cal", 50000, [](std::size_t i) { return static_cast<std::uint16_t>(i); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench(c.analogIn);
    const std::string save = PathOf("save.cal");
    std::ofstream(save, std::ios::binary) << previous;
    const auto before = FolderListing(dir_);
    if (c.fault) {
      ASSERT_EQ(kavrix_sim_fail(0, c.fault), 0);
    }
    const std::string calibration = c.calibration[0] == ':' ? c.calibration : PathOf(c.calibration);
    EXPECT_EQ(ADC_SetCalAndSave(0, calibration.c_str(), save.c_str()), c.result);
    EXPECT_EQ(Contents(save), previous) << "the earlier file is untouched";
    EXPECT_EQ(FolderListing(dir_), before) << "nothing is left beside it";
  }
  // Where there was no file, a failed run leaves none.
  Bench(Json::object());
  const std::string fresh = PathOf("fresh.cal");
  EXPECT_EQ(ADC_SetCalAndSave(0, PathOf("missing.cal").c_str(), fresh.c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(CalibrationTest, ARunThatSucceedsReplacesTheSaveFileWhole) {
  Bench(Json::object());
  const std::string save = PathOf("save.cal");
  // Longer than what the run writes: nothing of it may survive behind the new tables.
  std::ofstream(save, std::ios::binary) << std::string(300000, 'x');
  const auto before = FolderListing(dir_);
  ASSERT_EQ(ADC_SetCalAndSave(0, ":1TO1:", save.c_str()), 0u);
  const auto words = ReadWords(save);
  ASSERT_EQ(words.size(), 131072u);
  for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], i % 65536) << "word " << i;
  EXPECT_EQ(FolderListing(dir_), before);
  // A folder cannot be the save file: refused before any table goes to the device.
  ClearLog();
  EXPECT_EQ(ADC_SetCalAndSave(0, ":1TO1:", dir_.string().c_str()), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(TableWrites().empty());
  EXPECT_EQ(FolderListing(dir_), before);
}

TEST_F(CalibrationTest, ASaveFileThatIsTheTableFileReadIsRefusedBeforeAnythingIsTouched) {
  const std::string table = WriteWords("two.cal", 131072, [](std::size_t i) { return static_cast<std::uint16_t>(i * 7); });
  const std::string original = Contents(table);
  fs::create_directories(dir_ / "sub");
  struct Case {
    const char* name;
    std::string save;
    std::function<bool(const fs::path&)> make;  // makes the other name; false where the system cannot
    std::uint32_t result;
  } cases[] = {
      {"the same name", table, nullptr, ERROR_INVALID_PARAMETER},
      {"through the current folder", (dir_ / "." / "two.cal").string(), nullptr, ERROR_INVALID_PARAMETER},
      {"through a folder and back", (dir_ / "sub" / ".." / "two.cal").string(), nullptr, ERROR_INVALID_PARAMETER},
      {"a hard link", PathOf("hard.cal"),
       [&](const fs::path& p) {
         std::error_code ec;
         fs::create_hard_link(table, p, ec);
         return !ec;
       },
       ERROR_INVALID_PARAMETER},
      {"a symbolic link", PathOf("soft.cal"),
       [&](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink(table, p, ec);
         return !ec;
       },
       ERROR_INVALID_PARAMETER},
      // The same bytes in another file are another file: saved, the table file kept.
      {"a copy", PathOf("copy.cal"),
       [&](const fs::path& p) {
         fs::copy_file(table, p);
         return true;
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench(Json::object());
    ASSERT_EQ(ADC_QueryCal(0), 0u);  // the device probed: what follows is the call's alone
    ClearLog();
    if (c.make && !c.make(c.save)) {
      std::cout << "[ skipped  ] " << c.name << ": not made on this system\n";
      continue;
    }
    EXPECT_EQ(ADC_SetCalAndSave(0, table.c_str(), c.save.c_str()), c.result);
    EXPECT_EQ(Contents(table), original) << "the table file is untouched";
    if (c.result) {
      EXPECT_TRUE(Log().empty()) << "nothing was sent";
      EXPECT_EQ(Tables()["bipolar"]["loaded"], false);
    } else {
      EXPECT_EQ(Contents(c.save), original) << "the copy holds what was loaded";
      EXPECT_EQ(Tables()["bipolar"]["loaded"], true);
    }
  }
}

}  // namespace
}  // namespace kavrix::test
