// Firmware 2.0 features: the plug-and-play record, the power-on defaults table kept by
// the firmware, and the global tick rate.
#include <cmath>

#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

class DefaultsTest : public SimTest {
 protected:
  // Keeps only the control requests with request code 0x3C, the ones the defaults and tick-rate
  // functions send.
  static std::vector<Json> ConfigRequests() {
    std::vector<Json> out;
    for (auto& e : Log("control"))
      if (e["request"] == "0x3C") out.push_back(e);
    return out;
  }
};

TEST_F(DefaultsTest, PlugAndPlayRecordComesFromTheProbe) {
  LoadBench({DeviceJson(0x8001, "legacy", {{"pnp", "0F34120506070809"}})});
  std::uint8_t buf[20];
  std::memset(buf, 0xEE, sizeof buf);
  std::uint32_t size = 4;
  ASSERT_EQ(KAVRIX_QuerySimplePNPData(0, buf, &size), 0u);
  // The record's first byte counts itself: 0x0F gives 14 bytes after it, and the size reports 14
  // even though only 4 were asked for and copied.
  EXPECT_EQ(size, 14u) << "the record length, whatever was copied";
  EXPECT_EQ(HexOf(buf, 5), "34120506EE") << "Rev, nADCConfigBytes, nDIOControlBytes";
  ClearLog();
  size = 40;
  ASSERT_EQ(KAVRIX_QuerySimplePNPData(0, buf, &size), 0u);
  EXPECT_EQ(size, 14u);
  // The record holds 7 bytes after its length byte, and the rest of the 14 read as zero; byte 15
  // keeps its 0xEE.
  EXPECT_EQ(HexOf(buf, 15), "3412050607080900000000000000EE");
  // The record is kept from the probe, so the second query sends no request.
  EXPECT_TRUE(Log().empty()) << "no request now";
  size = 4;
  EXPECT_EQ(KAVRIX_QuerySimplePNPData(0, nullptr, &size), ERROR_NOACCESS);
}

TEST_F(DefaultsTest, ShortRecordReportsItsOwnLength) {
  // A length byte of 0x05 gives a 4-byte record, so only 4 bytes are copied and reported though
  // the caller offered 20.
  LoadBench({DeviceJson(0x8001, "legacy", {{"pnp", "0534120506"}})});
  std::uint8_t buf[20];
  std::memset(buf, 0xEE, sizeof buf);
  std::uint32_t size = 20;
  ASSERT_EQ(KAVRIX_QuerySimplePNPData(0, buf, &size), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(HexOf(buf, 5), "34120506EE");
}

TEST_F(DefaultsTest, NoRecordAndOldFirmware) {
  // Slot 0 has no record and reports size 0; slot 1 has no firmware 2.0 support, and there every
  // function refuses with ERROR_NOT_SUPPORTED, leaving the caller's size and rate as they were.
  LoadBench({DeviceJson(0x8001, "legacy"), DeviceJson(0x8001, "legacy", {{"firmware20", false}})});
  std::uint32_t size = 9;
  std::uint8_t buf[4];
  ASSERT_EQ(KAVRIX_QuerySimplePNPData(0, buf, &size), 0u);
  EXPECT_EQ(size, 0u);
  size = 9;
  EXPECT_EQ(KAVRIX_QuerySimplePNPData(1, buf, &size), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(KAVRIX_SaveStateAsDefaults(1), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(KAVRIX_RestoreFactoryDefaults(1), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(KAVRIX_GetDefaultsTable(1, buf, &size), ERROR_NOT_SUPPORTED);
  double rate = 1000;
  EXPECT_EQ(KAVRIX_SetGlobalTickRate(1, &rate), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(rate, 1000.0);
  EXPECT_TRUE(ConfigRequests().empty());
}

TEST_F(DefaultsTest, WinUsbDevicesCannotProbeForFirmwareFeatures) {
  KAVRIX_SKIP_THROUGH_NATIVE("on Windows a WinUSB device refuses the legacy driver's requests");
  // The firmware probe travels as a legacy-driver request, which a WinUSB-bound device
  // refuses: every firmware 2.0 function reports that system error and sends nothing.
  LoadBench({DeviceJson(0x8001, "winusb")});
  std::uint8_t buf[4];
  std::uint32_t size = 4;
  // The exact code comes from the system, so the other calls are compared against it rather than
  // against a fixed value.
  const std::uint32_t refused = KAVRIX_QuerySimplePNPData(0, buf, &size);
  EXPECT_NE(refused, 0u);
  EXPECT_EQ(KAVRIX_SaveStateAsDefaults(0), refused);
  EXPECT_EQ(KAVRIX_SetDefaultsTable(0, buf, &size), refused);
  double rate = 1000;
  EXPECT_EQ(KAVRIX_SetGlobalTickRate(0, &rate), refused);
  EXPECT_TRUE(ConfigRequests().empty());
}

class DefaultsTableTest : public DefaultsTest {
 protected:
  // Each test here starts with one legacy-driver device that has firmware 2.0.
  void SetUp() override { LoadBench({DeviceJson(0x8001, "legacy")}); }
};

TEST_F(DefaultsTableTest, CommandsCarryTheGuardTheFirmwareAccepts) {
  ASSERT_EQ(KAVRIX_SaveStateAsDefaults(0), 0u);
  ASSERT_EQ(KAVRIX_RestoreFactoryDefaults(0), 0u);
  std::uint8_t table[3] = {1, 2, 3};
  std::uint32_t size = 3;
  ASSERT_EQ(KAVRIX_SetDefaultsTable(0, table, &size), 0u);
  auto reqs = ConfigRequests();
  ASSERT_EQ(reqs.size(), 3u);
  // Save goes with index 0x0010, factory restore with 0x0011 and setting the table with 0x0022,
  // all as vendor writes (type 0x40).
  const char* indexes[] = {"0x0010", "0x0011", "0x0022"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i]["type"], "0x40");
    EXPECT_EQ(reqs[i]["index"], indexes[i]);
    EXPECT_EQ(reqs[i]["value"], reqs[0]["value"]) << "one guard for the three commands";
  }
  EXPECT_EQ(reqs[2]["data"], "010203");
  const Json defaults = State(0)["defaults"];
  EXPECT_EQ(defaults["saves"], 1);
  EXPECT_EQ(defaults["factory_restores"], 1);
  EXPECT_EQ(defaults["refused"], 0) << "the firmware took the guard";
  EXPECT_EQ(defaults["table"].get<std::string>().substr(0, 6), "010203");
}

TEST_F(DefaultsTableTest, FirmwareRefusesCommandsWithoutTheGuard) {
  std::uint8_t probe[1];
  std::uint32_t one = 1;
  // The read first gets the probe out of the way, so the three raw writes below reach the firmware
  // directly.
  ASSERT_EQ(KAVRIX_GetDefaultsTable(0, probe, &one), 0u);
  const std::string before = State(0)["defaults"]["table"];
  // These are the three command indexes, 0x10, 0x11 and 0x22, sent with value 0x1234 in place of
  // the guard; each is refused, the refusal count reaches 3 and the table stays as it was.
  for (std::uint16_t index : {16, 17, 34}) {
    std::uint8_t data[2] = {9, 9};
    EXPECT_NE(GenericVendorWrite(0, 0x3C, 0x1234, index, index == 34 ? 2 : 0, data), 0u) << index;
  }
  EXPECT_EQ(State(0)["defaults"]["table"], before);
  EXPECT_EQ(State(0)["defaults"]["refused"], 3);
}

TEST_F(DefaultsTableTest, TableRoundTripsAndReportsTheBytesRead) {
  // 1024 bytes is the largest table the size checks allow.
  std::vector<std::uint8_t> table(1024);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  std::uint32_t size = 1024;
  ASSERT_EQ(KAVRIX_SetDefaultsTable(0, table.data(), &size), 0u);
  std::vector<std::uint8_t> back(1024);
  size = 1024;
  ClearLog();
  ASSERT_EQ(KAVRIX_GetDefaultsTable(0, back.data(), &size), 0u);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(back, table);
  auto reqs = ConfigRequests();
  ASSERT_EQ(reqs.size(), 1u);
  // The whole table comes back in one vendor read (0xC0) at index 0x0020.
  EXPECT_EQ(reqs[0]["type"], "0xC0");
  EXPECT_EQ(reqs[0]["value"], "0x0000");
  EXPECT_EQ(reqs[0]["index"], "0x0020");

  // A short answer: the count the read left, and only those bytes.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 10})"), 0);
  std::vector<std::uint8_t> part(16, 0xEE);
  size = 16;
  ASSERT_EQ(KAVRIX_GetDefaultsTable(0, part.data(), &size), 0u);
  // With the answer cut to 10 bytes, the size reports 10 and bytes 10 to 15 keep their 0xEE.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(HexOf(part.data(), 16), HexOf(table.data(), 10) + "EEEEEEEEEEEE");
}

TEST_F(DefaultsTableTest, FailedReadLeavesTheCallersBytesAndSize) {
  std::uint32_t size = 1;
  std::uint8_t probe[1];
  ASSERT_EQ(KAVRIX_GetDefaultsTable(0, probe, &size), 0u);
  // The first transfer fails with code 121, and the function returns that code unchanged.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 121})"), 0);
  std::vector<std::uint8_t> buf(8, 0xEE);
  size = 8;
  EXPECT_EQ(KAVRIX_GetDefaultsTable(0, buf.data(), &size), 121u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(HexOf(buf.data(), 8), "EEEEEEEEEEEEEEEE");
}

TEST_F(DefaultsTableTest, SizeAndMemoryChecks) {
  std::vector<std::uint8_t> buf(1025);
  std::uint32_t size = 1025;
  // 1025 is one past the limit, so both directions refuse it with ERROR_BAD_LENGTH before anything
  // is sent.
  EXPECT_EQ(KAVRIX_SetDefaultsTable(0, buf.data(), &size), ERROR_BAD_LENGTH);
  EXPECT_EQ(KAVRIX_GetDefaultsTable(0, buf.data(), &size), ERROR_BAD_LENGTH);
  EXPECT_EQ(size, 1025u);
  EXPECT_TRUE(ConfigRequests().empty());
  size = 4;
  EXPECT_EQ(KAVRIX_GetDefaultsTable(0, nullptr, &size), ERROR_NOACCESS);
  // A null table for the read is ERROR_NOACCESS, but for the write a null table or size is
  // ERROR_INTERNAL_ERROR.
  EXPECT_EQ(KAVRIX_SetDefaultsTable(0, nullptr, &size), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(KAVRIX_SetDefaultsTable(0, buf.data(), nullptr), ERROR_INTERNAL_ERROR);
  EXPECT_TRUE(ConfigRequests().empty());
}

TEST_F(DefaultsTableTest, TickRateTable) {
  struct Case {
    double wanted;
    const char* value;  // 0xFFFF - divisor
    double obtained;
  };
  // The divisor is 12 MHz divided by the wanted rate, rounded half to even and capped at 65535:
  // 1000 Hz gives 12000, and 0xFFFF - 12000 = 0xD11F; 183 Hz would need 65574, so it is capped at
  // 65535 and the value becomes 0x0000.
  const Case cases[] = {
      {1000.0, "0xD11F", 1000.0},             // divisor 12000
      {7000000.0, "0xFFFD", 6000000.0},       // 1.714 -> 2
      {0.0, "0x0000", 0.0},                   // no tick
      {183.0, "0x0000", 12000000.0 / 65535},  // slower than the slowest: the slowest
      {12000000.0 / 2.5, "0xFFFD", 6000000.0},   // 2.5: ties go to the even divisor
      {12000000.0 / 3.5, "0xFFFB", 3000000.0},   // 3.5 -> 4
      {50000000.0, "0xFFFF", 12000000.0},     // 0.24 rounds to divisor 0: refused below
  };
  for (const auto& c : cases) {
    ClearLog();
    double rate = c.wanted;
    const std::uint32_t r = KAVRIX_SetGlobalTickRate(0, &rate);
    // 50 MHz needs a divisor of 0.24, which rounds to 0; it is refused, the caller's rate is left
    // untouched and nothing is sent.
    if (c.wanted == 50000000.0) {
      EXPECT_EQ(r, ERROR_INTERNAL_ERROR);
      EXPECT_EQ(rate, c.wanted);
      EXPECT_TRUE(ConfigRequests().empty());
      continue;
    }
    ASSERT_EQ(r, 0u) << c.wanted;
    EXPECT_NEAR(rate, c.obtained, 1e-6) << c.wanted;
    auto reqs = ConfigRequests();
    ASSERT_EQ(reqs.size(), 1u) << c.wanted;
    // Every accepted rate goes to index 0x8001 with no data stage.
    EXPECT_EQ(reqs[0]["index"], "0x8001");
    EXPECT_EQ(reqs[0]["value"], c.value) << c.wanted;
    EXPECT_EQ(reqs[0]["length"], 0);
  }
  double rate = 1000.0;
  ASSERT_EQ(KAVRIX_SetGlobalTickRate(0, &rate), 0u);
  // The device's state keeps the divisor from the last accepted rate, 12000 for 1000 Hz.
  EXPECT_EQ(State(0)["tick"]["divisor"], 12000);
}

TEST_F(DefaultsTableTest, TickRatesWithoutADivisorSendNothing) {
  // A negative, NaN or negative infinite rate has no divisor and gives ERROR_INTERNAL_ERROR before
  // any request; a null rate pointer does the same.
  for (double bad : {-5.0, std::nan(""), -HUGE_VAL}) {
    ClearLog();
    double rate = bad;
    EXPECT_EQ(KAVRIX_SetGlobalTickRate(0, &rate), ERROR_INTERNAL_ERROR) << bad;
    EXPECT_TRUE(ConfigRequests().empty()) << bad;
  }
  EXPECT_EQ(KAVRIX_SetGlobalTickRate(0, nullptr), ERROR_INTERNAL_ERROR);
}

}  // namespace
}  // namespace kavrix::test
