// The A/D configuration block: whole-block read and write, and the patch functions.
#include "AdcTest.h"

namespace kavrix::test {
namespace {

// Checks the analog-input configuration block on a bench of four devices in slot order: the
// 16-channel device with a 20-byte block, the 64-channel one with 21 bytes, the stream device with
// its short block, and one with no analog input. SetUp zeroes both long blocks and clears the log,
// so each test starts from known bytes and counts only its own requests. The tests fix which
// checks run before any request goes out, how the patch functions read the block, change a few
// bytes and write it back, and which byte each setting lands in.
class ConfigBlockTest : public AdcTest {
 protected:
  void SetUp() override {
    LoadBench({DeviceJson(kBulk16, "winusb"), DeviceJson(kBulk64, "winusb"), DeviceJson(kStream, "winusb"),
               DeviceJson(kNoADC, "winusb")});
    // Slot 0 gets 20 bytes and slot 1 gets 21, the sizes the later size checks expect; ClearLog
    // then hides these setup writes from the tests.
    WriteBlock(0, std::vector<std::uint8_t>(20, 0));
    WriteBlock(1, std::vector<std::uint8_t>(21, 0));
    ClearLog();
  }
};

TEST_F(ConfigBlockTest, GetConfigChecksTheCallersSizeFirst) {
  std::uint8_t buf[64];
  std::uint32_t size = 19;
  // A size of 19 is one byte short of the 20-byte block, so the call fails, writes the needed 20
  // back into size and sends nothing.
  EXPECT_EQ(ADC_GetConfig(0, buf, &size), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(Log().empty());

  size = 64;
  // With enough room, a null buffer is still refused; the VB name then reads the block with one
  // request of exactly 20 bytes and trims the caller's 64 down to 20.
  EXPECT_EQ(ADC_GetConfig(0, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VBADC_GetConfig(0, buf, &size), 0u);
  EXPECT_EQ(size, 20u);
  auto log = Log("control");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["request"], "0xD2");
  EXPECT_EQ(log[0]["length"], 20);

  // No block at all: refused before the size pointer is looked at.
  EXPECT_EQ(ADC_GetConfig(3, buf, nullptr), ERROR_BAD_TOKEN_TYPE);
  // On a device that has a block, a null size pointer gives an internal error rather than a
  // bad-parameter one.
  EXPECT_EQ(ADC_GetConfig(0, buf, nullptr), ERROR_INTERNAL_ERROR);
}

TEST_F(ConfigBlockTest, SetConfigWritesExactlyTheDevicesBlock) {
  std::vector<std::uint8_t> block(32);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + 1);
  std::uint32_t size = 32;
  // The caller offers 32 bytes, but only the device's 21 are written and 21 comes back in size; on
  // the stream device a size of 2 writes its two bytes.
  ASSERT_EQ(ADC_SetConfig(1, block.data(), &size), 0u);
  EXPECT_EQ(size, 21u);
  EXPECT_EQ(DeviceBlock(1), std::vector<std::uint8_t>(block.begin(), block.begin() + 21));
  size = 2;
  EXPECT_EQ(ADC_SetConfig(2, block.data(), &size), 0u);
  EXPECT_EQ(HexOf(DeviceBlock(2).data(), 2), "0102");
}

TEST_F(ConfigBlockTest, RangeAllChecksEveryRangeByteAndPatchesTheBlock) {
  std::uint8_t codes[17] = {};
  codes[15] = 8;
  // Each of the 16 range bytes must be below 8, so the 8 in byte 15 stops the call before any
  // request.
  EXPECT_EQ(ADC_RangeAll(0, codes, 0), ERROR_INVALID_DATA);
  EXPECT_TRUE(Log().empty());

  codes[0] = 1, codes[1] = 3, codes[15] = 7, codes[16] = 200;  // past the range bytes: not looked at
  // A last argument of 1 sets bit 3 in every range byte: codes 1, 3, 0 and 7 become 0x09, 0x0B,
  // 0x08 and 0x0F, while byte 16 keeps its zero.
  ASSERT_EQ(ADC_RangeAll(0, codes, 1), 0u);
  auto block = DeviceBlock(0);
  EXPECT_EQ(block[0], 0x09);
  EXPECT_EQ(block[1], 0x0B);
  EXPECT_EQ(block[2], 0x08);
  EXPECT_EQ(block[15], 0x0F);
  EXPECT_EQ(block[16], 0x00) << "the calibration byte is not a range byte";
  EXPECT_EQ(ADC_RangeAll(0, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ADC_RangeAll(3, codes, 0), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(ConfigBlockTest, RangeAllOnTheStreamDeviceWritesTheCodesAsGiven) {
  std::uint8_t codes[2] = {3, 5};
  // On the stream device the codes go out in one write exactly as given, with no read first and no
  // bit added, so 3 and 5 stay 0305.
  ASSERT_EQ(ADC_RangeAll(2, codes, 1), 0u);
  EXPECT_TRUE(Requests("0xD2").empty()) << "no read first";
  auto writes = Requests("0xBE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["data"], "0305");
}

TEST_F(ConfigBlockTest, Range1SetsOneRangeByte) {
  // Channel 15 with code 5 and flag 1 gives 0x0D, the same bit 3 that RangeAll adds; channel 16 is
  // past the range bytes, and code 8 is out of range.
  ASSERT_EQ(ADC_Range1(1, 15, 5, 1), 0u);
  EXPECT_EQ(DeviceBlock(1)[15], 0x0D);
  EXPECT_EQ(ADC_Range1(1, 16, 1, 0), ERROR_INVALID_ADDRESS) << "16 range bytes on the 64-channel device";
  EXPECT_EQ(ADC_Range1(0, 0, 8, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ADC_Range1(3, 0, 1, 0), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(ConfigBlockTest, ADModeAcceptsOnlyTheCalibrationModes) {
  // The refused modes 2, 4, 6, 8 and 255 send nothing; mode 7 then lands in byte 16 and the 0x15
  // argument in byte 17, and the stream device has no such bytes.
  for (std::uint8_t bad : {2, 4, 6, 8, 255}) EXPECT_EQ(ADC_ADMode(0, 0, bad), ERROR_INVALID_PARAMETER) << int(bad);
  EXPECT_TRUE(Log().empty());
  ASSERT_EQ(ADC_ADMode(0, 0x15, 7), 0u);
  auto block = DeviceBlock(0);
  EXPECT_EQ(block[16], 7);
  EXPECT_EQ(block[17], 0x15);
  EXPECT_EQ(ADC_ADMode(2, 0, 0), ERROR_BAD_TOKEN_TYPE);
}

// One scan-limit call: the result it should return and, after a success, the expected bytes 18 and
// 20.
struct LimitsCase {
  int dev;
  std::uint32_t start, end;
  std::uint32_t result;
  int byte18, byte20;  // -1: not checked
};

TEST_F(ConfigBlockTest, ScanLimitsSpreadOverTheChannelBytes) {
  // Byte 18 holds the end channel's low nibble in its high half and the start's in its low half,
  // so 5..9 gives 0x95 and 0..15 gives 0xF0. On the 64-channel device, 17..63 gives 0xF1 in byte
  // 18 and 0x31 in byte 20, the high nibbles of 63 (0x3F) and 17 (0x11). A start past the end, or
  // an end past the last channel, is refused.
  const LimitsCase cases[] = {
      {0, 3, 2, ERROR_INVALID_PARAMETER, -1, -1}, {0, 0, 15, 0, 0xF0, -1}, {0, 0, 16, ERROR_INVALID_PARAMETER, -1, -1},
      {0, 5, 9, 0, 0x95, -1},                     {1, 17, 63, 0, 0xF1, 0x31}, {1, 0, 64, ERROR_INVALID_PARAMETER, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    ClearLog();
    ASSERT_EQ(ADC_SetScanLimits(c.dev, c.start, c.end), c.result);
    // A refused call must leave the log empty, so the limits are checked before the block is read.
    if (c.result != 0) {
      EXPECT_TRUE(Log().empty());
      continue;
    }
    auto block = DeviceBlock(c.dev);
    EXPECT_EQ(block[18], c.byte18);
    if (c.byte20 >= 0) {
      EXPECT_EQ(block[20], c.byte20);
    }
  }
}

TEST_F(ConfigBlockTest, OversampleTakesAnyByte) {
  // Byte 19 takes the oversample count unchanged, even 255.
  ASSERT_EQ(ADC_SetOversample(0, 255), 0u);
  EXPECT_EQ(DeviceBlock(0)[19], 255);
  EXPECT_EQ(ADC_SetOversample(2, 1), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(ConfigBlockTest, AFailedReadSendsNoWrite) {
  // The first transfer, the block read, fails with 31, so the call returns that code and the log
  // holds the read alone.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  EXPECT_EQ(ADC_SetOversample(0, 3), 31u);
  auto log = Log("control");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["request"], "0xD2");
}

TEST_F(ConfigBlockTest, BytesAShortReadLeftOutAreWrittenBackAsZero) {
  WriteBlock(0, std::vector<std::uint8_t>(20, 0x66));
  // The read returns only 10 of the 20 bytes: those keep 0x66, bytes 10 to 18 are written back as
  // zero, and byte 19 gets the new value 3.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"short": 10})"), 0);
  ASSERT_EQ(ADC_SetOversample(0, 3), 0u);
  auto block = DeviceBlock(0);
  EXPECT_EQ(HexOf(block.data(), 10), "66666666666666666666");
  for (int i = 10; i < 19; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[19], 3);
}

TEST_F(ConfigBlockTest, StartStopAndBulkModeAreNotSupported) {
  EXPECT_EQ(ADC_Start(0), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(VBADC_Stop(0), ERROR_NOT_SUPPORTED);
  // These entry points return at once, without a request.
  EXPECT_EQ(ADC_BulkMode(0, 1), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(Log().empty());
}

TEST_F(ConfigBlockTest, InvalidIndexesSendNothing) {
  std::uint8_t buf[32];
  std::uint32_t size = 32;
  // Slot 9 and index 40 fail with different codes, both before anything is sent.
  EXPECT_EQ(ADC_GetConfig(9, buf, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ADC_SetOversample(40, 1), ERROR_INVALID_INDEX);
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace kavrix::test
