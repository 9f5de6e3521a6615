// Digital port configuration and reads and writes by bit, byte or whole port.

#include "DigitalFixture.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

// 0x8001: 4-byte port, one output-mask bit per byte, one tristate bit.
constexpr std::uint32_t kPort4 = 0x8001;
// 0x8004: 4-byte port with one output-mask bit per line.
constexpr std::uint32_t kPortPerLine = 0x8004;

class DigitalIOTest : public DigitalTest, public ::testing::WithParamInterface<const char*> {};

// WriteAll fills the port's copy with 11223344, and each Write1 then sends all four bytes with one
// bit changed. Bit 31 is bit 7 of byte 3, so 0x44 becomes 0xC4. Bit 4 is bit 4 of byte 0, so 0x11
// becomes 0x01.
TEST_P(DigitalIOTest, Write1SendsTheWholeCopyWithOneBitChanged) {
  Use(kPort4, GetParam());
  std::uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(DIO_WriteAll(0, data), 0u);
  ASSERT_EQ(DIO_Write1(0, 31, 1), 0u);  // the top bit of the last byte
  ASSERT_EQ(DIO_Write1(0, 4, 0), 0u);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // sent[0] is the WriteAll. sent[1] and sent[2] are the two bit writes, each a 4-byte out request
  // 0x10 carrying the whole copy.
  ExpectRequest(sent[1], "out", 0x10, 0, 0, 4);
  EXPECT_EQ(sent[1]["data"], "112233C4");
  EXPECT_EQ(sent[2]["data"], "012233C4");
  EXPECT_EQ(State(0)["dio"]["outputs"], "012233C4");
}

// The plug-and-play record is read over the legacy request, so single-bit writes are a
// legacy-driver matter.
class SingleBitTest : public DigitalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SingleBitTest, Write1OnDevicesWithSingleBitWritesSendsNoData) {
  Use(kPort4, GetParam(), {{"pnp", kPnpWithWrite1}});
  // Each case is a bit index, the value passed, and the value expected on the wire. With the bit
  // going as the index, 1 goes as 0x0001, 0 as 0x0000 and 0xFF as 0xFFFF.
  struct Case {
    std::uint32_t bit;
    std::uint8_t value;
    std::uint32_t wireValue;
  } cases[] = {{9, 1, 0x0001}, {9, 0, 0x0000}, {30, 0xFF, 0xFFFF}};
  for (const auto& c : cases) {
    ClearLog();
    ASSERT_EQ(DIO_Write1(0, c.bit, c.value), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], "out", 0x10, c.wireValue, c.bit, 0);
  }
  // Bit 9 is set and then cleared again, which leaves only bit 30 (bit 6 of byte 3) high, 0x40.
  EXPECT_EQ(State(0)["dio"]["outputs"], "00000040") << "the device applied the single-bit writes";
  // Whole-byte writes still send the copy, which followed the bits.
  ClearLog();
  // Byte 0 takes 0x5A while byte 3 keeps the 0x40 left by the single-bit writes.
  ASSERT_EQ(DIO_Write8(0, 0, 0x5A), 0u);
  EXPECT_EQ(Sent()[0]["data"], "5A000040");
}

// On a 4-byte port the valid bits are 0 to 31 and the valid bytes 0 to 3. Bit 32, byte 4 and
// 0xFFFFFFFF are each refused before any request.
TEST_P(DigitalIOTest, IndexesBeyondThePortAreRefusedWithNothingSent) {
  Use(kPort4, GetParam());
  std::uint8_t b = 0xEE;
  EXPECT_EQ(DIO_Write1(0, 32, 1), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DIO_Write8(0, 4, 1), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DIO_Read1(0, 32, &b), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DIO_Read8(0, 4, &b), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DIO_Read1(0, 0xFFFFFFFF, &b), ERROR_INVALID_ADDRESS);
  // The refused reads left the caller's byte untouched.
  EXPECT_EQ(b, 0xEE);
  EXPECT_TRUE(Sent().empty());
  // The refused bit write left the copy alone.
  ASSERT_EQ(DIO_Write8(0, 0, 0), 0u);
  EXPECT_EQ(Sent()[0]["data"], "00000000");
}

// The simulated input is A5 02 5A FF. Bit 9 is bit 1 of byte 1 (0x02), so it reads 1. Bit 8 is bit
// 0 of that byte, so it reads 0.
TEST_P(DigitalIOTest, ReadsPickBitsAndBytesOutOfAWholePortRead) {
  Use(kPort4, GetParam(), {{"digital_in", "A5025AFF"}});
  std::uint8_t bit = 0xEE, byte = 0, all[4] = {};
  ASSERT_EQ(DIO_Read1(0, 9, &bit), 0u);
  EXPECT_EQ(bit, 1) << "bit 1 of byte 1";
  ASSERT_EQ(DIO_Read1(0, 8, &bit), 0u);
  EXPECT_EQ(bit, 0);
  ASSERT_EQ(DIO_Read8(0, 2, &byte), 0u);
  EXPECT_EQ(byte, 0x5A);
  ASSERT_EQ(DIO_ReadAll(0, all), 0u);
  EXPECT_EQ(HexOf(all, 4), "A5025AFF");
  // Every read, single-bit ones included, was the same 4-byte in request 0x11, and the bit or byte
  // was picked from that reply.
  for (auto& e : Sent()) ExpectRequest(e, "in", 0x11, 0, 0, 4);
}

// Mask 0x05 has one bit per byte. Bytes 0 and 2 drive 0x11 and 0x33, and the other bytes read the
// A5 input.
TEST_P(DigitalIOTest, OutputLinesReadBackTheOutputsAndTristateReleasesThem) {
  Use(kPort4, GetParam(), {{"digital_in", "A5A5A5A5"}});
  std::uint8_t mask = 0x05, data[4] = {0x11, 0x22, 0x33, 0x44}, port[4] = {};
  ASSERT_EQ(DIO_Configure(0, 0, &mask, data), 0u);  // bytes 0 and 2 are outputs
  ASSERT_EQ(DIO_ReadAll(0, port), 0u);
  EXPECT_EQ(HexOf(port, 4), "11A533A5");
  ASSERT_EQ(DIO_Configure(0, 1, &mask, data), 0u);  // the same, tristated
  ASSERT_EQ(DIO_ReadAll(0, port), 0u);
  EXPECT_EQ(HexOf(port, 4), "A5A5A5A5");
  auto sent = Sent();
  // The configure payload is the four data bytes, then the mask byte 05, then the tristate byte.
  // sent[1] is the first ReadAll.
  ExpectRequest(sent[0], "out", 0x12, 0, 0, 6);
  EXPECT_EQ(sent[0]["data"], "112233440500");
  // The tristated configure differs only in its value 0x0001. With it every byte reads the input
  // A5 again.
  ExpectRequest(sent[2], "out", 0x12, 0x0001, 0, 6);
}

// The injected failure covers both reads. Each fails with ERROR_GEN_FAILURE and leaves the
// caller's byte at 0xEE.
TEST_P(DigitalIOTest, ReadFailuresLeaveTheOutputUnwritten) {
  Use(kPort4, GetParam());
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 2, "error": 31})"), 0);
  std::uint8_t bit = 0xEE, byte = 0xEE;
  EXPECT_EQ(DIO_Read1(0, 0, &bit), ERROR_GEN_FAILURE);
  EXPECT_EQ(DIO_Read8(0, 0, &byte), ERROR_GEN_FAILURE);
  EXPECT_EQ(bit, 0xEE);
  EXPECT_EQ(byte, 0xEE);
}

// Every DigitalIOTest runs once with each of these driver names passed to Use.
INSTANTIATE_TEST_SUITE_P(Drivers, DigitalIOTest, ::testing::Values("winusb", "legacy"));
INSTANTIATE_TEST_SUITE_P(LegacyDrivers, SingleBitTest, ::testing::Values("legacy", "legacy3"));

// On the per-line port the mask is four bytes. ConfigureEx sends 9 bytes: 4 data, 4 mask, 1
// tristate. The query reads back 5 bytes: 4 mask, 1 tristate.
TEST_F(DigitalTest, ConfigureExLayoutAndQueryRoundTrip) {
  Use(kPortPerLine);
  std::uint8_t mask[4] = {0xFF, 0x0F, 0x00, 0x80}, data[4] = {1, 2, 3, 4}, tri = 0x00;
  ASSERT_EQ(DIO_ConfigureEx(0, mask, data, &tri), 0u);
  std::uint8_t outMask[4] = {}, triMask = 0xEE;
  ASSERT_EQ(DIO_ConfigurationQuery(0, outMask, &triMask), 0u);
  EXPECT_EQ(HexOf(outMask, 4), "FF0F0080");
  EXPECT_EQ(triMask, 0x00);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  ExpectRequest(sent[0], "out", 0x12, 0, 4, 9);
  EXPECT_EQ(sent[0]["data"], "01020304FF0F008000");
  ExpectRequest(sent[1], "in", 0x13, 0, 4, 5);
}

// Each null pointer is refused with ERROR_INVALID_PARAMETER before anything is sent. The 9,9,9,9
// data never reaches the copy, so byte 3 is written beside zeros.
TEST_F(DigitalTest, ConfigureWithANullPointerKeepsTheCopy) {
  Use(kPort4);
  std::uint8_t data[4] = {9, 9, 9, 9}, mask = 1, tri = 0;
  EXPECT_EQ(DIO_Configure(0, 0, nullptr, data), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DIO_Configure(0, 0, &mask, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DIO_ConfigureEx(0, &mask, data, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DIO_ConfigurationQuery(0, &mask, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DIO_ConfigureEx(0, nullptr, data, &tri), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(DIO_Write8(0, 3, 0x77), 0u);
  EXPECT_EQ(Sent()[0]["data"], "00000077");
}

// The masked payload is 18 bytes: 4+4 for the output mask, 4+4 for the data and 1+1 for the
// tristates. For each block a change mask comes first and then the values.
TEST_F(DigitalTest, MaskedConfigurationFillsWhatIsLeftOut) {
  Use(kPortPerLine);  // M = 4, D = 4, T = 1
  struct Case {
    const char* name;
    bool withData;
    const char* payload;
    const char* copyAfter;
  } cases[] = {
      // output mask (change, values), data (change, values), tristates (change, values)
      {"all six null", false, "00000000" "00000000" "00000000" "FFFFFFFF" "FF" "00", "FFFFFFFF"},
      {"only data", true, "00000000" "00000000" "FFFFFFFF" "12345678" "FF" "00", "13345678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    std::uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    // Only the data pointer is ever passed. Every other argument is null, so the library fills
    // those blocks in itself.
    ASSERT_EQ(DIO_ConfigureMasked(0, nullptr, nullptr, c.withData ? data : nullptr, nullptr, nullptr, nullptr), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], "out", 0x1F, 0, 0, 18);
    EXPECT_EQ(sent[0]["data"], c.payload);
    ClearLog();
    // With data left out, the copy takes the FF values sent. Setting bit 0 of FFFFFFFF changes
    // nothing. With data given, 0x12 becomes 0x13.
    ASSERT_EQ(DIO_Write1(0, 0, 1), 0u);  // sends the copy the masked call left
    EXPECT_EQ(Sent()[0]["data"], c.copyAfter);
  }
}

// Only the bits set in each change mask are applied. Output mask FF under change mask 0F gives 0F,
// and data FF under 03 gives 03.
TEST_F(DigitalTest, MaskedConfigurationChangesOnlyTheMaskedBits) {
  Use(kPortPerLine);
  std::uint8_t outs[4] = {0xFF, 0xFF, 0xFF, 0xFF}, outsMask[4] = {0x0F, 0, 0, 0};
  std::uint8_t data[4] = {0xFF, 0xFF, 0xFF, 0xFF}, dataMask[4] = {0x03, 0, 0, 0};
  ASSERT_EQ(DIO_ConfigureMasked(0, outs, outsMask, data, dataMask, nullptr, nullptr), 0u);
  auto state = State(0)["dio"];
  EXPECT_EQ(state["output_mask"], "0F000000");
  EXPECT_EQ(state["outputs"], "03000000");
  EXPECT_EQ(state["port"], "03000000") << "lines 0-3 drive, 0-1 high";
}

// ERROR_BAD_TOKEN_TYPE answers every call the device lacks the hardware for, and nothing is sent
// for it.
TEST_F(DigitalTest, MissingCapabilitiesAre1349) {
  Use(0x8180);  // a 2-byte port without tristate control
  std::uint8_t m[4] = {}, t = 0;
  EXPECT_EQ(DIO_ConfigurationQuery(0, m, &t), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DIO_ConfigureEx(0, m, m, &t), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(DIO_ConfigureMasked(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(Sent().empty());

  // Without a port every configure, read and write is refused the same way.
  Use(0x8020);  // counters only: no port
  std::uint8_t b = 0;
  for (std::uint32_t r : {DIO_Configure(0, 0, m, m), DIO_Write1(0, 0, 1), DIO_Write8(0, 0, 1), DIO_WriteAll(0, m),
                          DIO_Read1(0, 0, &b), DIO_Read8(0, 0, &b), DIO_ReadAll(0, m)})
    EXPECT_EQ(r, ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(Sent().empty());
}

// The counts go little-endian after the port bytes: 0x0102 goes as 0201 and 0xA0B0 as B0A0. 12
// bytes in all: 4 before the counts, 8 for the four counts.
TEST_F(DigitalTest, DACDIOWriteAllFramesCountsAfterThePort) {
  Use(0x8076);  // 4 D/A channels, 2-byte port
  std::uint16_t counts[4] = {0x0102, 0xA0B0, 0, 0xFFFF};
  std::uint8_t data[2] = {0x5A, 0xC3};
  ASSERT_EQ(DACDIO_WriteAll(0, counts, data), 0u);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  ExpectRequest(sent[0], "out", 0x8C, 0, 0, 12);
  EXPECT_EQ(sent[0]["data"], "025AC308" "0201B0A00000FFFF");
  auto dio = State(0)["dio"];
  EXPECT_EQ(dio["outputs"], "5AC3");
  EXPECT_EQ(dio["dac_counts"], Json({0x0102, 0xA0B0, 0, 0xFFFF}));
  // The copy is not the combined write's: a byte write sends zeros beside it.
  ClearLog();
  // The combined write did not update the port's copy, so byte 0 goes out as 00 beside the new
  // byte 1.
  ASSERT_EQ(DIO_Write8(0, 1, 0x01), 0u);
  EXPECT_EQ(Sent()[0]["data"], "0001");
}

// The combined write is refused both on a device whose D/A data rides the digital stream and on
// one without D/A, and nothing is sent for either.
TEST_F(DigitalTest, DACDIOWriteAllNeedsDACsOffTheStream) {
  std::uint16_t counts[1] = {};
  std::uint8_t data[4] = {};
  Use(0x800C);  // D/A data on the digital stream
  EXPECT_EQ(DACDIO_WriteAll(0, counts, data), ERROR_BAD_TOKEN_TYPE);
  Use(kPort4);  // no D/A
  EXPECT_EQ(DACDIO_WriteAll(0, counts, data), ERROR_BAD_TOKEN_TYPE);
  EXPECT_TRUE(Sent().empty());
}

// Writes from a null or unreadable buffer and the single-bit read into an unwritable one answer
// ERROR_INTERNAL_ERROR. The whole-port read into the same page answers ERROR_NOACCESS.
TEST_F(DigitalTest, BadCallerBuffersEndInErrorsNotCrashes) {
  Use(kPort4);
  TestPage page(TestPage::Access::NoAccess);
  void* p = page.get();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DIO_WriteAll(0, p), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(DIO_WriteAll(0, nullptr), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(DIO_Read1(0, 0, static_cast<std::uint8_t*>(p)), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(DIO_ReadAll(0, p), ERROR_NOACCESS);
  std::uint8_t data[4] = {};
  EXPECT_EQ(DIO_Configure(0, 0, p, data), ERROR_INTERNAL_ERROR);
  // Only the reads reached the device; nothing was written.
  for (auto& e : Sent()) EXPECT_EQ(e["dir"], "in");
  EXPECT_EQ(State(0)["dio"]["outputs"], "00000000");
}

// The log is cleared first, so its staying empty shows these placeholders reach nothing at all.
TEST_F(DigitalTest, OfflinePlaceholdersAnswerNotSupportedForAnyIndex) {
  ClearLog();
  std::uint8_t b = 0;
  EXPECT_EQ(KAVRIX_OfflineWrite1(31, 0, 1), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(VBKAVRIX_OfflineRead1(31, 0, &b), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace kavrix::test
