// One-shot scans: counts and volts end to end from the bench's input signals, the
// averaging, the sample limit, triggered scans, one channel and the calibration inputs.
#include <bit>
#include <cmath>

#include "AdcTest.h"

namespace kavrix::test {
namespace {

// Volts of one count on a range code's span.
double OneCount(std::uint8_t code) { return ((code & 1) ? 2.0 : 1.0) * ((code & 2) ? 1 : 2) * ((code & 4) ? 1 : 5) / 65536.0; }
// Volts a channel reads when the bench gets no input for it, as the tests below expect it: channel
// 3 reads 0.40 V and channel 15 reads 1.00 V.
double DefaultLevel(std::uint32_t channel) { return 0.25 + 0.05 * channel; }
// The raw bits of a double, so that a NaN can be compared exactly, which == cannot do.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Tests whose bench is one device; Bench loads a bench of one device of the given product id and
// driver, with `inputs` as its analog_in entry.
class ScanTest : public AdcTest {
 protected:
  void Bench(std::uint32_t pid, const Json& inputs, const std::string& driver = "winusb") {
    LoadBench({DeviceJson(pid, driver, {{"analog_in", inputs}})});
  }
};

// One channel's bench input in volts, its range code, and the counts and volts the scan must
// return for it.
struct VoltsCase {
  double input;
  std::uint8_t code;
  std::uint16_t counts;
  double volts;
};

TEST_F(ScanTest, CountsBecomeVoltsByTheRangeCode) {
  // Code 0 spans 0 to 10 V, so 7.5 V is 0.75 × 65536 = 49152; code 1 spans -10 to +10 V, so 5 V is
  // 15/20 of 65536, again 49152; 1.0 V on code 6's 0 to 1 V span would be 65536 and comes back as
  // the top count 65535.
  const VoltsCase cases[] = {{7.5, 0, 49152, 7.5}, {5.0, 1, 49152, 5.0}, {2.5, 3, 49152, 2.5},
                             {0.5, 7, 49152, 0.5}, {-10.0, 1, 0, -10.0}, {1.0, 6, 65535, 65535.0 / 65536}};
  Json inputs;
  // Channel c of the bench gets case c's input, so the counts and volts arrays line up with the
  // cases by index.
  for (std::size_t c = 0; c < std::size(cases); ++c) inputs[std::to_string(c)] = {{"volts", cases[c].input}};
  Bench(kBulk16, inputs);
  for (std::uint32_t c = 0; c < std::size(cases); ++c) ASSERT_EQ(ADC_Range1(0, c, cases[c].code, c % 2), 0u);
  // The scan covers exactly the six channels of the cases.
  ASSERT_EQ(ADC_SetScanLimits(0, 0, std::size(cases) - 1), 0u);
  std::uint16_t counts[16] = {};
  double volts[16] = {};
  ASSERT_EQ(ADC_GetScan(0, counts), 0u);
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("code " + std::to_string(cases[c].code));
    EXPECT_EQ(counts[c], cases[c].counts);
    EXPECT_DOUBLE_EQ(volts[c], cases[c].volts);
  }
}

// The same scan, run once for each driver name given in the instantiation below.
class ScanPathTest : public ScanTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScanPathTest, BenchSignalsComeBackWithinOneCount) {
  // 64 channels, one range byte per four channels.
  const Json inputs = {{"0", {{"volts", -3.3}}}, {"5", {{"volts", 4.2}}}, {"10", {{"volts", -1.234}}},
                       {"13", {{"volts", 0.777}}}, {"2", {{"volts", 9.5}}}};
  Bench(kBulk64, inputs, GetParam());
  // One range byte per four channels: channels 0 to 3 use code 1, 4 to 7 code 2, 8 to 11 code 5
  // and 12 to 15 code 6, which is why the tolerance below looks up codes[c / 4].
  std::uint8_t codes[16] = {1, 2, 5, 6};
  ASSERT_EQ(ADC_RangeAll(0, codes, 0), 0u);
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 15), 0u);
  double volts[64];
  // -99 marks entries the read did not write, which the check past channel 15 relies on.
  std::fill(std::begin(volts), std::end(volts), -99.0);
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  for (std::uint32_t c = 0; c < 16; ++c) {
    const std::string key = std::to_string(c);
    // Channels without a bench input read their default level; each must land within one count of
    // its group's range.
    const double want = inputs.contains(key) ? inputs[key]["volts"].get<double>() : DefaultLevel(c);
    EXPECT_NEAR(volts[c], want, OneCount(codes[c / 4])) << "channel " << c;
  }
  EXPECT_EQ(volts[16], -99.0) << "past the end channel nothing is written";
  auto bulk = Log("bulk");
  ASSERT_FALSE(bulk.empty());
  // Whichever driver is used, the samples come from bulk endpoint 0x86.
  EXPECT_EQ(bulk[0]["ep"], "0x86");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ScanPathTest, ::testing::Values("winusb", "legacy", "legacy3"));

TEST_F(ScanTest, AveragesLeaveOutSampleZeroAndRoundHalvesToEven) {
  // Oversample 2 gives three samples per channel; the first of each (60000 or 0) is left out, so
  // the means are 2.5, 3.5 and 10.5.
  Bench(kBulk16, {{"4", {{"counts", {60000, 2, 3}}}}, {"5", {{"counts", {60000, 3, 4}}}}, {"6", {{"counts", {0, 10, 11}}}}});
  ASSERT_EQ(ADC_SetScanLimits(0, 4, 6), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 2), 0u);
  std::uint16_t counts[8];
  // 0xEEEE shows which entries the scan left alone: only channels 4 to 6 may change.
  std::fill(std::begin(counts), std::end(counts), 0xEEEE);
  ClearLog();
  ASSERT_EQ(ADC_GetScan(0, counts), 0u);
  EXPECT_EQ(counts[4], 2) << "2.5 rounds to 2";
  EXPECT_EQ(counts[5], 4) << "3.5 rounds to 4";
  EXPECT_EQ(counts[6], 10) << "10.5 rounds to 10";
  for (int c : {0, 1, 2, 3, 7}) EXPECT_EQ(counts[c], 0xEEEE) << c;
  auto arm = Requests("0xBC");
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0]["index"], "0x0009") << "3 channels of 3 samples";
  EXPECT_EQ(arm[0]["data"], "05000000");

  double volts[8] = {};
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  // Unlike the counts, the volts keep the half: channel 4 gives 2.5 counts of 10/65536 V each, not
  // 2.
  EXPECT_DOUBLE_EQ(volts[4], 2.5 / 65536 * 10) << "volts average without rounding";
  EXPECT_DOUBLE_EQ(volts[6], 10.5 / 65536 * 10);
}

// Oversample 0 is raised to 1, so two samples are taken and the first (9) is dropped, leaving
// 1234.
TEST_F(ScanTest, OversampleZeroIsScannedAsOne) {
  Bench(kBulk16, {{"0", {{"counts", {9, 1234}}}}});
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
  std::uint16_t counts[1] = {};
  ASSERT_EQ(ADC_GetScan(0, counts), 0u);
  EXPECT_EQ(counts[0], 1234);
  EXPECT_EQ(DeviceBlock()[19], 1) << "the device keeps the oversample it scanned with";
}

// Oversample 255 on 16 channels would be 16 × 256 = 4096 samples; the scan lowers it to 63 so that
// 1024 fit, and the arm request carries 0x0400 = 1024.
TEST_F(ScanTest, AScanHoldsAtMost1024Samples) {
  Bench(kBulk16, Json::object());
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 15), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 255), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x13, 0), 0u);
  ClearLog();
  std::uint16_t counts[16] = {};
  ASSERT_EQ(ADC_GetScan(0, counts), 0u);
  auto block = DeviceBlock();
  EXPECT_EQ(block[19], 63) << "16 x 64 = 1024 samples";
  EXPECT_EQ(block[17], 0x14) << "software start: counter and external bits clear, scan mode set";
  auto arm = Requests("0xBC");
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0]["index"], "0x0400");
  auto starts = Requests("0xBF");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["index"], "0x0000");
  // With no inputs each channel reads its default level on the 0 to 10 V span: channel 2's 0.35 V
  // is about 2294 counts.
  for (std::uint32_t c = 0; c < 16; ++c) EXPECT_NEAR(counts[c], DefaultLevel(c) / 10 * 65536, 1.0) << c;
}

// One trigger case: the bench's start input, the time limit in milliseconds passed to the scan,
// and the code the scan must return.
struct TriggerCase {
  const char* name;
  Json trigger;  // the bench's external start input, or null
  std::int32_t timeoutMS;
  std::uint32_t result;
};

// Each case gets a fresh bench in external start mode; on a timeout the library sends one software
// start (0xBF), so the volts read still arrives although the counts read left its array untouched.
TEST_F(ScanTest, TriggeredScansWaitForTheStartOrTheTimeLimit) {
  const TriggerCase cases[] = {
      {"trigger in time", {{"delay_ms", 5}}, 2000, 0},
      {"no trigger", nullptr, 30, ERROR_TIMEOUT},
      {"limit of -5 counts as 1 ms", nullptr, -5, ERROR_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json inputs = {{"2", {{"volts", 3.0}}}};
    if (!c.trigger.is_null()) inputs["trigger"] = c.trigger;
    Bench(kBulk16, inputs);
    ASSERT_EQ(ADC_SetScanLimits(0, 2, 3), 0u);
    ASSERT_EQ(ADC_ADMode(0, 0x02, 0), 0u);  // the external start
    ClearLog();
    std::uint16_t counts[4] = {7, 7, 7, 7};
    ASSERT_EQ(ADC_GetTrigScan(0, counts, c.timeoutMS), c.result);
    EXPECT_EQ(Requests("0xBF").size(), c.result ? 1u : 0u) << "the software start only when the time ran out";
    if (c.result == 0) {
      EXPECT_NEAR(counts[2], 3.0 / 10 * 65536, 1.0);
    } else {
      EXPECT_EQ(counts[2], 7) << "no counts on a timeout";
      EXPECT_EQ(counts[3], 7);
    }
    EXPECT_EQ(DeviceBlock()[17], 0x06) << "the start source is kept";
    // -1 marks channel 1, outside the 2 to 3 scan, which must stay unwritten.
    double volts[4] = {-1, -1, -1, -1};
    ASSERT_EQ(ADC_GetTrigScanV(0, volts, c.timeoutMS), c.result);
    EXPECT_NEAR(volts[2], 3.0, OneCount(0)) << "volts come even on a timeout";
    EXPECT_NEAR(volts[3], DefaultLevel(3), OneCount(0));
    EXPECT_EQ(volts[1], -1);
  }
}

// Channel 5 is inside the 0 to 15 scan; channel 20 is on the device but outside the scan and reads
// as the quiet NaN; channel 64 is past the device's 64 channels and is refused before any request
// goes out.
TEST_F(ScanTest, ChannelVReadsOneChannelOfTheScan) {
  Bench(kBulk64, {{"5", {{"volts", 1.5}}}});
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 15), 0u);
  double v = 0;
  ASSERT_EQ(ADC_GetChannelV(0, 5, &v), 0u);
  EXPECT_NEAR(v, 1.5, OneCount(0));
  ASSERT_EQ(VBADC_GetChannelV(0, 20, &v), 0u);
  EXPECT_EQ(Bits(v), 0xFFF8000000000000u) << "outside the scan: the quiet NaN";
  ClearLog();
  EXPECT_EQ(ADC_GetChannelV(0, 64, &v), ERROR_INVALID_INDEX);
  EXPECT_TRUE(Log().empty());
}

// Bytes 18 and 20 hold the low and high nibbles of the first and last channel, so 0x80 and 0xC0
// name channels 0 to 0xC8; the 32-channel device still answers only channels 0 to 31.
TEST_F(ScanTest, ChannelVKeepsToItsArrayWhenTheBlockNamesMoreChannels) {
  Bench(kBulk32, Json::object());
  std::vector<std::uint8_t> block(21, 0);
  block[18] = 0x80;  // channels 0 .. 0xC8
  block[20] = 0xC0;
  block[19] = 1;
  WriteBlock(0, block);
  double v = 0;
  ASSERT_EQ(ADC_GetChannelV(0, 31, &v), 0u);
  EXPECT_NEAR(v, DefaultLevel(31), OneCount(0));
  EXPECT_EQ(ADC_GetChannelV(0, 32, &v), ERROR_INVALID_INDEX);
}

// Scan limits and oversample are set first, so the snapshot holds a block that differs from the
// default; each reference read writes a working block (byte 16 the calibration byte, byte 18 zero,
// byte 19 255) and then puts the saved block back, with only byte 0, channel 0's range code,
// changed by the Range1 call.
TEST_F(ScanTest, CalibrationInputsAreReadAndTheBlockPutBack) {
  Bench(kBulk16, Json::object());
  ASSERT_EQ(ADC_SetScanLimits(0, 3, 9), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 5), 0u);
  const auto before = DeviceBlock();
  const struct {
    std::uint8_t code;
    std::uint32_t index;
    std::uint8_t calByte;
    double volts;
  } cases[] = {{0, 0, 1, 0.0}, {0, 1, 3, 65102.8 / 65536 * 10}, {1, 0, 5, 0.0}, {1, 1, 7, 65102.8 / 65536 * 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " index " + std::to_string(c.index));
    ASSERT_EQ(ADC_Range1(0, 0, c.code, 0), 0u);
    auto expectBlock = before;
    expectBlock[0] = c.code;
    ClearLog();
    double v = -1;
    ASSERT_EQ(ADC_GetCalRefV(0, c.index, &v), 0u);
    EXPECT_NEAR(v, c.volts, OneCount(c.code));
    auto writes = Requests("0xBE");
    ASSERT_GE(writes.size(), 2u);
    const auto work = Bytes(writes[0]["data"].get<std::string>());
    EXPECT_EQ(work[16], c.calByte);
    EXPECT_EQ(work[19], 255);
    EXPECT_EQ(work[18], 0);
    EXPECT_EQ(DeviceBlock(), expectBlock);
  }
  double v = 0;
  EXPECT_EQ(ADC_GetCalRefV(0, 2, &v), ERROR_INVALID_INDEX);
  // The last case left channel 0 at code 1, and the refused index 2 must not change the block.
  auto expectBlock = before;
  expectBlock[0] = 1;
  EXPECT_EQ(DeviceBlock(), expectBlock);
}

// This device reads two channels on a fixed 0 to 5 V span: 1.25 V is 16384 counts and 3.75 V is
// 49152, fetched by one vendor-in (0xC0) request of 4 bytes, two per channel.
TEST_F(ScanTest, ImmediateChannelsReadOnTheFiveVoltRange) {
  Bench(kImmediate, {{"0", {{"volts", 1.25}}}, {"1", {{"volts", 3.75}}}});
  double volts[2] = {};
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  EXPECT_DOUBLE_EQ(volts[0], 16384 * 5.0 / 65536);
  EXPECT_DOUBLE_EQ(volts[1], 49152 * 5.0 / 65536);
  std::uint16_t counts[2] = {};
  ASSERT_EQ(ADC_GetScan(0, counts), 0u);
  EXPECT_EQ(counts[0], 16384);
  EXPECT_EQ(counts[1], 49152);
  auto reads = Requests("0xBF");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0]["type"], "0xC0");
  EXPECT_EQ(reads[0]["length"], 4);
  double v = 0;
  EXPECT_EQ(ADC_GetChannelV(0, 1, &v), 0u);
  EXPECT_DOUBLE_EQ(v, volts[1]);
  EXPECT_EQ(ADC_GetChannelV(0, 2, &v), ERROR_INVALID_INDEX);
  EXPECT_EQ(ADC_GetImmediate(0, 0, counts), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(ScanTest, TheStreamDeviceScansFromItsFrames) {
  Bench(kStream, {{"0", {{"volts", -0.75}}}, {"1", {{"volts", 4.4}}}, {"frame_hz", 100000}});
  // The scan starts the frames with value 0x0003 and stops them with 0x0000, two 0xBC requests in
  // all.
  std::uint8_t codes[2] = {5, 2};  // -2..2 V, 0..5 V
  ASSERT_EQ(ADC_RangeAll(0, codes, 0), 0u);
  ClearLog();
  double volts[2] = {};
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  EXPECT_NEAR(volts[0], -0.75, OneCount(5));
  EXPECT_NEAR(volts[1], 4.4, OneCount(2));
  auto starts = Requests("0xBC");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["value"], "0x0003");
  EXPECT_EQ(starts[1]["value"], "0x0000") << "stopped after the last byte";
}

TEST_F(ScanTest, GainAndOffsetErrorsOfTheBenchShowInTheCounts) {
  Bench(kBulk16, {{"2", {{"volts", 4.0}}}, {"gain_error", 0.5}, {"offset_error", 100}});
  ASSERT_EQ(ADC_SetScanLimits(0, 2, 2), 0u);
  std::uint16_t counts[3] = {};
  ASSERT_EQ(ADC_GetScan(0, counts), 0u);
  // The gain error scales the counts before the offset is added: 26214.4 × 0.5 + 100 = 13207.2,
  // read as 13207.
  EXPECT_EQ(counts[2], 13207) << "4 V is 26214.4 counts, halved, plus 100";
}

// byte18 and byte20 are the block's channel-limit bytes; armIndex is the sample count the arm
// request must carry.
struct OddRangeCase {
  const char* name;
  std::uint8_t byte18, byte20;
  const char* armIndex;
};

// In both cases the arm request still goes out, but no count lands in the 256-entry array, which
// is why the array is filled with 0x7777.
TEST_F(ScanTest, ABackwardOrFullChannelRangeWritesNothing) {
  const OddRangeCase cases[] = {
      {"end below start", 0x35, 0x00, "0x01FE"},  // 255 channels (8-bit wrap) of 2 samples
      {"all 256 channels", 0xF0, 0xF0, "0x0000"},  // the count wraps to 0: nothing to scan
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench(kBulk32, Json::object());
    std::vector<std::uint8_t> block(21, 0);
    block[18] = c.byte18;
    block[20] = c.byte20;
    WriteBlock(0, block);
    ClearLog();
    std::vector<std::uint16_t> counts(256, 0x7777);
    ASSERT_EQ(ADC_GetScan(0, counts.data()), 0u);
    for (std::size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(counts[i], 0x7777) << i;
    auto arm = Requests("0xBC");
    ASSERT_EQ(arm.size(), 1u);
    EXPECT_EQ(arm[0]["index"], c.armIndex);
  }
}

// A device without analog input refuses each reading call with the same code.
TEST_F(ScanTest, DevicesWithoutAnalogInputAreRefused) {
  LoadBench({DeviceJson(kNoADC, "winusb")});
  std::uint16_t counts[16];
  double volts[16];
  EXPECT_EQ(ADC_GetScan(0, counts), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_GetScanV(0, volts), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_GetChannelV(0, 0, volts), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_GetCalRefV(0, 0, volts), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_GetImmediate(0, 0, counts), ERROR_BAD_TOKEN_TYPE);
}

// The failure comes after the fourth request, at the bulk read, so the scan returns the removal
// code and the first count keeps its 5.
TEST_F(ScanTest, AFailingBulkReadIsReturnedAndNothingWritten) {
  Bench(kBulk16, Json::object());
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 1), 0u);
  // Read block, write block, arm, software start: then the bulk read fails.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"unplug_after": 4})"), 0);
  std::uint16_t counts[2] = {5, 5};
  EXPECT_EQ(ADC_GetScan(0, counts), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(counts[0], 5);
}

}  // namespace
}  // namespace kavrix::test
