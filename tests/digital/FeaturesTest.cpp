// SPI, the sync output, debounce, repeated port reads, range limits, the newer
// firmware's features and the watchdog.

#include <cstring>

#include "DigitalFixture.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

constexpr std::uint32_t kSyncDevice = 0x8001;  // 4-byte port, sync output, debounce
constexpr std::uint32_t kSPIDevice = 0x8008;

// The newer-firmware features answer over the legacy request of the firmware check.
class FeaturesTest : public DigitalTest {
 protected:
  // Defaults to the sync device, and passes any extra simulator settings through to Use unchanged.
  void UseNewer(std::uint32_t pid = kSyncDevice, const Json& extra = Json::object()) { Use(pid, "legacy", extra); }
};

// The address goes in the index's high byte and the register in the low byte, so 0x12, 0x34
// becomes index 0x1234. A write carries its value in the request's value, and a read fetches one
// byte.
TEST_F(FeaturesTest, SPIRegistersByAddress) {
  Use(kSPIDevice);
  ASSERT_EQ(DIO_SPI_Write(0, 0x12, 0x34, 0xAB), 0u);
  std::uint8_t v = 0, other = 0xEE;
  ASSERT_EQ(DIO_SPI_Read(0, 0x12, 0x34, &v), 0u);
  ASSERT_EQ(DIO_SPI_Read(0, 0x13, 0x34, &other), 0u);
  EXPECT_EQ(v, 0xAB);
  EXPECT_EQ(other, 0x00) << "another address has its own registers";
  auto sent = Sent();
  ExpectRequest(sent[0], "out", 0xC0, 0xAB, 0x1234, 0);
  ExpectRequest(sent[1], "in", 0xC1, 0, 0x1234, 1);
  // A device without SPI refuses both calls and sends nothing.
  Use(kSyncDevice);
  EXPECT_EQ(DIO_SPI_Write(0, 0, 0, 0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DIO_SPI_Read(0, 0, 0, &v), ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(Sent().empty());
}

// The rate is rounded to 3000 divided by the whole divisor sent in the value's low byte. 1000 Hz
// gives divisor 3. 5000 Hz is raised to divisor 1, giving 3000. 12 Hz gives 250, which is exactly
// 12 Hz.
TEST_F(FeaturesTest, SyncOutputRoundsRateAndValues) {
  Use(kSyncDevice);
  struct Case {
    double rate, a, b, c;
    double rateAfter, aAfter, bAfter, cAfter;
    std::uint32_t value, index;
  } cases[] = {
      {1000, 1.0, 100, 0.5, 1000, 1.0, 85, 2.0 / 3, 3 + 256 * 3, 255 + 256 * 2},
      {10, 1, 1, 1, 0, 0, 0, 0, 0, 0},
      {5000, 0, 0, 0, 3000, 0, 0, 0, 1, 0},
      {12, 0, 0, 0, 3000.0 / 250, 0, 0, 0, 250, 0},  // 3000 / 12 = 250
      {1000, -1, 0, 0, 1000, 0, 0, 0, 3, 0},          // negative values stop at 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ClearLog();
    double rate = c.rate, a = c.a, b = c.b, cc = c.c;
    ASSERT_EQ(DIO_QOR_DoSync(0, &rate, &a, &b, &cc), 0u);
    EXPECT_DOUBLE_EQ(rate, c.rateAfter);
    EXPECT_NEAR(a, c.aAfter, 1e-12);
    EXPECT_NEAR(b, c.bAfter, 1e-12);
    EXPECT_NEAR(cc, c.cAfter, 1e-12);
    ExpectRequest(Sent()[0], "out", 0xC4, c.value, c.index, 0);
  }
  // The last case programmed divisor 3, which is what the simulator holds.
  EXPECT_EQ(State(0)["sync"]["divisor"], 3);
  double nan = std::nan(""), x = 1;
  // A NaN rate is refused with ERROR_INTERNAL_ERROR.
  EXPECT_EQ(DIO_QOR_DoSync(0, &nan, &x, &x, &x), ERROR_INTERNAL_ERROR);
}

// Only the low 16 bits of 0x12345 are sent, as the value 0x2345, with index 0x0100. The debounced
// read fetches 8 bytes with index 0x0101, and here they hold the port image twice.
TEST_F(FeaturesTest, DebounceOfTheOlderFirmware) {
  Use(kSyncDevice, "winusb", {{"digital_in", "01020304"}});
  ASSERT_EQ(DIO_QOR_DebounceSet(0, 0x12345), 0u);
  std::uint8_t buf[8] = {};
  ASSERT_EQ(DIO_QOR_DebounceReadAll(0, buf), 0u);
  EXPECT_EQ(HexOf(buf, 8), "0102030401020304");
  auto sent = Sent();
  ExpectRequest(sent[0], "out", 0x18, 0x2345, 0x0100, 0);
  ExpectRequest(sent[1], "in", 0x18, 0, 0x0101, 8);
  EXPECT_EQ(State(0)["dio"]["debounce"], 0x2345);
  Use(0x8004);  // no debounce
  EXPECT_EQ(DIO_QOR_DebounceSet(0, 1), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(FeaturesTest, ReadAllStringLengths) {
  Use(kSyncDevice, "winusb", {{"digital_in", "0A0B0C0D"}});
  struct Case {
    std::uint32_t room, reads, stored;
  } cases[] = {{10, 2, 8}, {3, 0, 0}, {4, 1, 4}, {12, 3, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    ClearLog();
    std::uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    std::uint32_t length = c.room;
    ASSERT_EQ(DIO_QOR_ReadAllString(0, buf, &length), 0u);
    EXPECT_EQ(length, c.stored);
    EXPECT_EQ(Sent().size(), c.reads);
    for (std::uint32_t i = 0; i < c.stored; ++i) ASSERT_EQ(buf[i], 0x0A + i % 4);
    // The byte just past the stored images keeps its 0xEE.
    EXPECT_EQ(buf[c.stored], 0xEE);
  }
  // A failing read ends the loop: its error, and the images read before it.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"unplug_after": 1})"), 0);
  std::uint8_t buf[12];
  std::uint32_t length = 12;
  EXPECT_EQ(DIO_QOR_ReadAllString(0, buf, &length), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(length, 4u);
  // No device: 0 stored and the index's code.
  length = 12;
  EXPECT_EQ(DIO_QOR_ReadAllString(5, buf, &length), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(length, 0u);
}

// The limits are written with request 0xA2 at 0x1D00 as 33 bytes: a leading 0x01 and then the 32
// limits. Clearing writes the single byte 00 there.
TEST_F(FeaturesTest, RangeLimitsLiveInTheEEPROM) {
  Use(0x8070);
  std::uint8_t limits[32];
  for (int i = 0; i < 32; ++i) limits[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(DAC_QOR_SetRangeLimits(0, limits), 0u);
  std::uint8_t back[33] = {};
  std::uint32_t size = 33;
  ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1D00, 0, &size, back), 0u);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(0, std::memcmp(back + 1, limits, 32));
  ASSERT_EQ(DAC_QOR_ClearRangeLimits(0), 0u);
  auto sent = Sent();
  ExpectRequest(sent[0], "out", 0xA2, 0x1D00, 0, 33);
  // sent[1] is the GenericVendorRead that checked the stored bytes.
  ExpectRequest(sent[2], "out", 0xA2, 0x1D00, 0, 1);
  EXPECT_EQ(sent[2]["data"], "00");
  ClearLog();
  EXPECT_EQ(DAC_QOR_SetRangeLimits(0, nullptr), ERROR_INVALID_PARAMETER);
  TestPage page(TestPage::Access::NoAccess);
  void* p = page.get();
  ASSERT_NE(p, nullptr);
  // A null block answers ERROR_INVALID_PARAMETER and an unreadable one ERROR_NOACCESS, both before
  // any request.
  EXPECT_EQ(DAC_QOR_SetRangeLimits(0, p), ERROR_NOACCESS);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DAC_QOR_ClearRangeLimits(7), ERROR_FILE_NOT_FOUND) << "the index's code, through the vendor write";
}

// With firmware20 off, each newer feature answers ERROR_NOT_SUPPORTED, and nothing but requests
// 0xA3 reach the device.
TEST_F(FeaturesTest, NewerFeaturesNeedNewerFirmware) {
  Use(kSyncDevice, "legacy", {{"firmware20", false}});
  std::uint8_t buf[64] = {};
  std::uint32_t n = 2;
  for (std::uint32_t r : {DIO_Deb_SetConfig(0, buf, &n), DIO_Deb_ReadAll(0, buf), DIO_Latch_SetDivisor(0, buf),
                          DIO_Latch_Reset(0), DIO_Latch_Read(0, buf, buf, buf, &n), DIO_Automap_ClearTable(0),
                          DIO_Automap_SetTable(0, buf, &n), DIO_Automap_AddEntry(0, buf), DIO_PWM_Start(0, buf, &n),
                          WDG_SetConfig(0, nullptr, buf, &n), WDG_GetStatus(0, buf, &n), WDG_Pet(0, 0)})
    EXPECT_EQ(r, ERROR_NOT_SUPPORTED);
  for (auto& e : Sent()) EXPECT_EQ(e["request"], "0xA3") << "only the firmware probe";
  // The tick divisor answers ERROR_NOT_SUPPORTED for index 0 and for index 31 alike.
  EXPECT_EQ(DIO_Automap_SetTickDivisor(0), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(DIO_Automap_SetTickDivisor(31), ERROR_NOT_SUPPORTED);
}

// Shared by the automap and PWM tables. In the automap table a null payload marks a request whose
// data goes unchecked; in the PWM table it marks a request that is never sent.
struct TableCase {
  const char* name;
  std::uint32_t length;
  std::uint32_t result;
  std::uint32_t lengthAfter;
  const char* payload;  // null: nothing sent
};

TEST_F(FeaturesTest, AutomapTables) {
  UseNewer();
  std::uint8_t table[80];
  for (int i = 0; i < 80; ++i) table[i] = static_cast<std::uint8_t>(i + 1);
  // An odd length is cut to even, so 7 becomes 6. 64 is accepted and 65 refused with its length
  // left as is. An empty table still sends a zero-length request.
  const TableCase cases[] = {
      {"odd 7", 7, 0, 6, "010203040506"},
      {"65", 65, ERROR_BAD_LENGTH, 65, nullptr},
      {"empty", 0, 0, 0, ""},
      {"64", 64, 0, 64, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    std::uint32_t n = c.length;
    EXPECT_EQ(DIO_Automap_SetTable(0, table, &n), c.result);
    EXPECT_EQ(n, c.lengthAfter);
    auto sent = Sent();
    if (c.result) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The table goes as request 0x3C with index 0x81, its length the even length left in n.
    ExpectRequest(sent[0], "out", 0x3C, 0, 0x81, static_cast<int>(c.lengthAfter));
    if (c.payload) {
      EXPECT_EQ(sent[0]["data"], c.payload);
    }
  }
  ClearLog();
  ASSERT_EQ(DIO_Automap_ClearTable(0), 0u);
  std::uint8_t entry[2] = {0x21, 0x43};
  // The clear came first (sent[0]), so the table now holds only the added entry, 2143.
  ASSERT_EQ(DIO_Automap_AddEntry(0, entry), 0u);
  EXPECT_EQ(State(0)["automap"], "2143");
  ExpectRequest(Sent()[1], "out", 0x3C, 0, 0x84, 2);
}

TEST_F(FeaturesTest, PWMRecordLayout) {
  UseNewer();
  std::uint8_t table[18] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
  // The record is always 18 bytes. 64 comes first, then four table bytes, twelve zero bytes and
  // 02. An odd 5 is cut to 4, so table[4] (0xE5) is never sent. 17 is refused with nothing sent.
  const TableCase cases[] = {
      {"4 bytes", 4, 0, 4, "64" "A1B2C3D4" "000000000000000000000000" "02"},
      {"odd 5", 5, 0, 4, "64" "A1B2C3D4" "000000000000000000000000" "02"},
      {"17", 17, ERROR_BAD_LENGTH, 17, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    std::uint32_t n = c.length;
    EXPECT_EQ(DIO_PWM_Start(0, table, &n), c.result);
    EXPECT_EQ(n, c.lengthAfter);
    auto sent = Sent();
    if (!c.payload) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], "out", 0x3C, 0, 0x71, 18);
    EXPECT_EQ(sent[0]["data"], c.payload);
  }
  EXPECT_EQ(State(0)["pwm"], "A1B2C3D4");
}

// A 1025-byte configuration is refused with nothing sent, and 2 bytes are accepted.
TEST_F(FeaturesTest, DebounceConfigAndDebouncedRead) {
  UseNewer(kSyncDevice, {{"digital_in", "11223344"}});
  std::uint8_t config[1025] = {0x55, 0x66};
  std::uint32_t n = 1025;
  EXPECT_EQ(DIO_Deb_SetConfig(0, config, &n), ERROR_BAD_LENGTH);
  EXPECT_TRUE(Sent().empty());
  n = 2;
  ASSERT_EQ(DIO_Deb_SetConfig(0, config, &n), 0u);
  EXPECT_EQ(State(0)["debounce_config"], "5566");
  std::uint8_t port[4] = {};
  ASSERT_EQ(DIO_Deb_ReadAll(0, port), 0u);
  EXPECT_EQ(HexOf(port, 4), "11223344");
  // sent[0] is the configuration. The debounced read is an in request 0x15 of the 4 port bytes.
  ExpectRequest(Sent()[1], "in", 0x15, 0, 0, 4);
  ClearLog();
  TestPage page(TestPage::Access::ReadOnly);
  void* p = page.get();
  ASSERT_NE(p, nullptr);
  // The null buffer fails before any request. The read-only page fails only when the reply is
  // copied into it, so exactly one request went out.
  EXPECT_EQ(DIO_Deb_ReadAll(0, nullptr), ERROR_NOACCESS);
  EXPECT_EQ(DIO_Deb_ReadAll(0, p), ERROR_NOACCESS) << "read-only: the copy back faults";
  EXPECT_EQ(Sent().size(), 1u) << "the null buffer was found before the device was asked";
  std::uint8_t divisor = 7;
  ASSERT_EQ(DIO_Latch_SetDivisor(0, &divisor), 0u);
  EXPECT_EQ(State(0)["latch_divisor"], 7);
}

// With all four bytes driving, 0x00 to 0xF0 raises bits F0, and 0xF0 to 0x30 drops bits C0. The
// 12-byte reply then holds the levels, rising edges and falling edges.
TEST_F(FeaturesTest, LatchBlocksGoToTheOutputsInTheirOrder) {
  UseNewer();
  std::uint8_t mask = 0x0F, data[4] = {0, 0, 0, 0};
  ASSERT_EQ(DIO_Configure(0, 0, &mask, data), 0u);  // all four bytes drive
  ASSERT_EQ(DIO_Latch_Reset(0), 0u);
  ASSERT_EQ(DIO_Write8(0, 0, 0xF0), 0u);  // rises 0xF0
  ASSERT_EQ(DIO_Write8(0, 0, 0x30), 0u);  // falls 0xC0
  std::uint8_t out1[4], out2[4], out3[4];
  std::memset(out1, 0xEE, 4), std::memset(out2, 0xEE, 4), std::memset(out3, 0xEE, 4);
  // n goes in as 1 and comes back as 4.
  std::uint32_t n = 1;
  ClearLog();
  ASSERT_EQ(DIO_Latch_Read(0, out1, out2, out3, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(HexOf(out1, 4), "F0EEEEEE") << "block 1: rising edges";
  EXPECT_EQ(HexOf(out2, 4), "C0EEEEEE") << "block 2: falling edges";
  EXPECT_EQ(HexOf(out3, 4), "30EEEEEE") << "block 0: the levels";
  ExpectRequest(Sent()[0], "in", 0x14, 0, 0, 12);
  // A short reply writes nothing.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 11})"), 0);
  n = 4;
  std::memset(out1, 0xEE, 4);
  EXPECT_EQ(DIO_Latch_Read(0, out1, out2, out3, &n), ERROR_INVALID_DATA);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(HexOf(out1, 4), "EEEEEEEE");
}

TEST_F(FeaturesTest, WatchdogTimeoutRounding) {
  UseNewer();
  // The timeout goes as a little-endian 16-bit count, rounded half to even: 2.5 gives 2, 3.5 gives
  // 4, 65534.5 gives 65534. Below 0 it stops at 0, and above 65535 at FFFF.
  struct Case {
    double timeout;
    const char* wire;
  } cases[] = {{2.5, "0200"}, {3.5, "0400"}, {-1, "0000"}, {70000, "FFFF"}, {65534.5, "FEFF"}, {0.5, "0000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    ClearLog();
    double t = c.timeout;
    std::uint32_t n = 0;
    ASSERT_EQ(WDG_SetConfig(0, &t, nullptr, &n), 0u);
    // The caller's timeout is left as passed, not rounded.
    EXPECT_EQ(t, c.timeout);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], "out", 0x3C, 0, 0x41, 2);
    EXPECT_EQ(sent[0]["data"], c.wire);
  }
  double t = 10;
  std::uint8_t config[1025] = {0xC0, 0xDE};
  std::uint32_t n = 1025;
  // A 1025-byte configuration is refused, while 2 bytes are stored beside the timeout.
  EXPECT_EQ(WDG_SetConfig(0, &t, config, &n), ERROR_BAD_LENGTH);
  n = 2;
  ASSERT_EQ(WDG_SetConfig(0, &t, config, &n), 0u);
  auto wdg = State(0)["watchdog"];
  EXPECT_EQ(wdg["timeout"], 10);
  EXPECT_EQ(wdg["config"], "C0DE");
}

TEST_F(FeaturesTest, WatchdogStatusAndPet) {
  UseNewer();
  double t = 300;
  std::uint32_t n = 0;
  ASSERT_EQ(WDG_SetConfig(0, &t, nullptr, &n), 0u);
  ClearLog();
  std::uint8_t status[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  n = 4;
  // The status holds the timeout 300 little-endian, 2C01. n comes back as the 2 bytes sent, and
  // the other two bytes keep 0xEE.
  ASSERT_EQ(WDG_GetStatus(0, status, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(HexOf(status, 4), "2C01EEEE") << "only the bytes the device sent";
  // Any pet argument but 0 is refused before anything is sent.
  EXPECT_EQ(WDG_Pet(0, 1), ERROR_INVALID_FLAG_NUMBER);
  ASSERT_EQ(WDG_Pet(0, 0), 0u);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u) << "the refused pet sent nothing";
  ExpectRequest(sent[0], "in", 0x2E, 0, 0x41, 4);
  ExpectRequest(sent[1], "in", 0x2E, 0, 0x41, 2);
  EXPECT_EQ(State(0)["watchdog"]["pets"], 2);
  // A failed status read hands the caller's bytes back unchanged.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  n = 4;
  // On failure n stays 4 and the status bytes keep the earlier reply.
  EXPECT_EQ(WDG_GetStatus(0, status, &n), ERROR_GEN_FAILURE);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(HexOf(status, 4), "2C01EEEE");
  n = 1025;
  EXPECT_EQ(WDG_GetStatus(0, status, &n), ERROR_BAD_LENGTH);
}

// Only the configuration and status blocks answer an unreadable buffer with 998; an
// unreadable timeout or length is a failure like any other.
TEST_F(FeaturesTest, WatchdogBadArgumentsSendNothing) {
  // Each call runs once when the case array is built, all before any check.
  UseNewer();
  TestPage page(TestPage::Access::NoAccess);
  void* bad = page.get();
  ASSERT_NE(bad, nullptr);
  double t = 10;
  std::uint8_t block[4] = {};
  std::uint32_t n = 4;
  struct Case {
    const char* name;
    std::uint32_t result;
    std::uint32_t expected;
  } cases[] = {
      {"null timeout", WDG_SetConfig(0, nullptr, block, &n), ERROR_INTERNAL_ERROR},
      {"unreadable timeout", WDG_SetConfig(0, static_cast<double*>(bad), block, &n), ERROR_INTERNAL_ERROR},
      {"null config length", WDG_SetConfig(0, &t, block, nullptr), ERROR_INTERNAL_ERROR},
      {"unreadable config", WDG_SetConfig(0, &t, bad, &n), ERROR_NOACCESS},
      {"null status length", WDG_GetStatus(0, block, nullptr), ERROR_INTERNAL_ERROR},
      {"unreadable status block", WDG_GetStatus(0, bad, &n), ERROR_NOACCESS},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // No failing call touched the caller's length.
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace kavrix::test
