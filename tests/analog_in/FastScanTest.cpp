// Fast scans: the prepared blocks of both families, the counter edge that starts each
// FastIT scan, the samples each conversion takes, and the caller's block put back.
#include <cmath>

#include "AdcTest.h"

namespace kavrix::test {
namespace {

// Tests the fast-scan families on 16- and 128-channel devices. An init saves the caller's block
// and writes a prepared one, each get starts one scan and turns the averaged counts into volts,
// and the reset writes the caller's block back. The FastIT family switches the fast-scan setting
// on and off with 0xD4 and starts each scan by moving counter 2 of block 0 from mode 0 to mode 1.
// The QOR family keeps the caller's channels and relies on a counter clock that the application
// runs.
constexpr std::uint32_t kBulk128 = 0x8059;  // 128 channels, one range byte per 8

// Turns counts into volts for a range code: with code 0 the span is 0 to 10 V, bit 0 makes it
// bipolar, bit 1 halves it and bit 2 divides it by 5.
double Volts(double counts, std::uint8_t code = 0) {
  double v = counts / 65536.0;
  if (code & 1) v = 2 * v - 1;
  if (!(code & 2)) v *= 2;
  if (!(code & 4)) v *= 5;
  return v;
}

class FastScanTest : public AdcTest {
 protected:
  void Bench(std::uint32_t pid, const Json& analogIn = Json::object()) {
    LoadBench({DeviceJson(pid, "winusb", {{"analog_in", analogIn}})});
  }
  static bool FastScanOn() { return State(0)["analog_in"]["fast_scan"].get<bool>(); }
  // The requests that switch the fast-scan setting, as their payloads.
  static std::vector<std::string> SettingSwitches() {
    std::vector<std::string> out;
    for (auto& e : Requests("0xD4")) {
      EXPECT_EQ(e["value"], "0x001E");
      out.push_back(e["data"]);
    }
    return out;
  }
  // Counter requests of a get: counter 2 of block 0 to mode 0, then to mode 1.
  static std::vector<std::string> CounterModes() {
    std::vector<std::string> out;
    for (auto& e : Requests("0x21")) out.push_back(e["value"]);
    return out;
  }
  // Fills with -99 so that any channel the get did not write stays visibly untouched.
  static std::vector<double> Untouched(std::size_t n) { return std::vector<double>(n, -99.0); }
};

TEST_F(FastScanTest, The16ChannelInitPreparesAllChannelsWithOversampleThree) {
  // Channel 0 averages from sample 3 (first = min(4, 3)); the others from sample 1.
  Bench(kBulk16, {{"0", {{"counts", {60000, 60000, 60000, 1000}}}}, {"5", {{"counts", {60000, 100, 200, 300}}}}});
  std::vector<std::uint8_t> caller(20, 0);
  caller[0] = 0x01;
  caller[5] = 0x02;
  caller[16] = 0x00;
  caller[17] = 0x12;  // bit 4 is kept, the external start is not
  caller[18] = 0x21;
  caller[19] = 0;
  WriteBlock(0, caller);
  ClearLog();
  ASSERT_EQ(ADC_InitFastITScanV(0), 0u);
  auto prepared = DeviceBlock();
  EXPECT_EQ(prepared[0], 0x01);
  EXPECT_EQ(prepared[5], 0x02);
  // Byte 17 becomes 0x15, byte 18 becomes 0xF0 for channels 0 to 15 and byte 19 becomes 3, while
  // the range bytes stay as the caller set them.
  EXPECT_EQ(prepared[17], 0x15);
  EXPECT_EQ(prepared[18], 0xF0);
  EXPECT_EQ(prepared[19], 3);
  EXPECT_EQ(SettingSwitches(), std::vector<std::string>{"01"});
  EXPECT_TRUE(FastScanOn());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ClearLog();
    auto volts = Untouched(16);
    ASSERT_EQ(ADC_GetFastITScanV(0, volts.data()), 0u);
    EXPECT_DOUBLE_EQ(volts[0], Volts(1000, 0x01));
    EXPECT_DOUBLE_EQ(volts[5], Volts(200, 0x02));
    EXPECT_NEAR(volts[9], 0.25 + 0.05 * 9, 10.0 / 65536);
    EXPECT_TRUE(Requests("0xBE").empty() && Requests("0xD2").empty()) << "a get sends no configuration request";
    // Each get moves counter 2 from mode 0 to mode 1 and arms one scan of 0x40, that is 64
    // samples: 16 channels of 4.
    EXPECT_EQ(CounterModes(), (std::vector<std::string>{"0xB000", "0xB200"}));
    const auto arm = Requests("0xBC");
    ASSERT_FALSE(arm.empty());
    EXPECT_EQ(arm[0]["index"], "0x0040") << "one scan: 16 channels of 4 samples";
    EXPECT_EQ(State(0)["analog_in"]["starts"], 1) << "one counter edge, one scan";
  }

  ClearLog();
  ASSERT_EQ(ADC_ResetFastITScanV(0), 0u);
  // The reset writes back the caller's exact 20 bytes and switches the setting off with a single
  // 00.
  EXPECT_EQ(DeviceBlock(), caller);
  EXPECT_EQ(SettingSwitches(), std::vector<std::string>{"00"});
  EXPECT_FALSE(FastScanOn());
}

TEST_F(FastScanTest, The128ChannelInitPreparesTheFirst64AndChannelsCanGrow) {
  Bench(kBulk128, {{"3", {{"counts", {9, 9, 9, 9, 100, 200, 300, 400}}}}, {"8", {{"counts", {9, 100, 100, 100, 100, 100, 100, 800}}}}});
  ASSERT_EQ(ADC_SetOversample(0, 7), 0u);
  // The 128-channel init keeps the oversample of 7 set before it and covers only channels 0 to 63:
  // byte 18 is 0xF0 and byte 20 is 0x30.
  ASSERT_EQ(ADC_InitFastITScanV(0), 0u);
  auto prepared = DeviceBlock();
  EXPECT_EQ(prepared[18], 0xF0);
  EXPECT_EQ(prepared[20], 0x30);
  EXPECT_EQ(prepared[19], 7);
  auto volts = Untouched(128);
  ASSERT_EQ(ADC_GetFastITScanV(0, volts.data()), 0u);
  // Channel 3 averages samples 4 to 7, (100+200+300+400)/4 = 250; channel 8 averages samples 1 to
  // 7, six 100s and one 800, so 1400/7 = 200.
  EXPECT_DOUBLE_EQ(volts[3], Volts(250)) << "the first range group: samples 4 to 7";
  EXPECT_DOUBLE_EQ(volts[8], Volts(200)) << "later groups: samples 1 to 7";
  EXPECT_NE(volts[63], -99.0);
  EXPECT_EQ(volts[64], -99.0);

  // A request for 200 channels covers all 128, which raises byte 20 to 0x70.
  ASSERT_EQ(ADC_SetFastITScanVChannels(0, 200), 0u);
  prepared = DeviceBlock();
  EXPECT_EQ(prepared[18], 0xF0);
  EXPECT_EQ(prepared[20], 0x70) << "channels 0 to 127";
  volts = Untouched(128);
  ASSERT_EQ(ADC_GetFastITScanV(0, volts.data()), 0u);
  EXPECT_NEAR(volts[127], 0.25 + 0.05 * 127, 10.0 / 65536);
  EXPECT_EQ(ADC_ResetFastITScanV(0), 0u);
}

TEST_F(FastScanTest, CallsOutOfOrderAreRefused) {
  Bench(kBulk16);
  const auto block = DeviceBlock();
  double volts[16];
  ClearLog();
  // Before any init, set-channels and both gets return ERROR_NOT_READY and the reset returns
  // ERROR_INSUFFICIENT_BUFFER, with nothing written or armed.
  EXPECT_EQ(ADC_SetFastITScanVChannels(0, 4), ERROR_NOT_READY);
  EXPECT_EQ(ADC_ResetFastITScanV(0), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(ADC_GetFastITScanV(0, volts), ERROR_NOT_READY) << "nothing prepared to scan with";
  EXPECT_EQ(ADC_QOR_GetFastScanV(0, volts), ERROR_NOT_READY);
  EXPECT_TRUE(Requests("0xBE").empty() && Requests("0xBC").empty());
  ASSERT_EQ(ADC_InitFastITScanV(0), 0u);
  EXPECT_EQ(ADC_SetFastITScanVChannels(0, 0), ERROR_INVALID_PARAMETER) << "no channels is no scan";
  EXPECT_EQ(DeviceBlock()[18], 0xF0);
  ASSERT_EQ(ADC_ResetFastITScanV(0), 0u);
  EXPECT_EQ(DeviceBlock(), block);

  // The stream device's block is too short for either family's init.
  LoadBench({DeviceJson(kStream, "winusb")});
  EXPECT_EQ(ADC_InitFastITScanV(0), ERROR_BAD_TOKEN_TYPE) << "a 2-byte block";
  EXPECT_EQ(ADC_QOR_InitFastScanV(0), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(FastScanTest, TheQORFamilyKeepsTheCallersChannelsAndRunsOnTheCounterClock) {
  Bench(kBulk16, {{"3", {{"counts", {50000, 1234, 60000}}}}});
  // Channels 2 to 5 give byte 18 the value 0x52, which the QOR init keeps; it sets oversample 1
  // and byte 17 to 0x05 and leaves the fast-scan setting alone.
  ASSERT_EQ(ADC_SetScanLimits(0, 2, 5), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
  const auto caller = DeviceBlock();
  ASSERT_EQ(caller[18], 0x52);
  ClearLog();
  ASSERT_EQ(ADC_InitFastScanV(0), 0u) << "the second plain name";
  auto prepared = DeviceBlock();
  EXPECT_EQ(prepared[18], 0x52);
  EXPECT_EQ(prepared[19], 1);
  EXPECT_EQ(prepared[17], 0x05);
  EXPECT_TRUE(SettingSwitches().empty());
  // The application runs the counter clock: 10 MHz / (10 * 100) = 10 kHz.
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 1, 2, 10), 0u);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 2, 2, 100), 0u);
  auto volts = Untouched(16);
  ASSERT_EQ(ADC_QOR_GetFastScanV(0, volts.data()), 0u);
  // Channel 3 averages sample 1 alone, 1234, and channels outside 2 to 5 stay untouched.
  EXPECT_DOUBLE_EQ(volts[3], Volts(1234)) << "sample 1 alone";
  EXPECT_NEAR(volts[5], 0.5, 10.0 / 65536);
  EXPECT_EQ(volts[1], -99.0);
  EXPECT_EQ(volts[6], -99.0);
  ASSERT_EQ(ADC_GetFastScanV(0, volts.data()), 0u);
  ASSERT_EQ(ADC_ResetFastScanV(0), 0u);
  EXPECT_EQ(DeviceBlock(), caller);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 2, 0, 0), 0u);
}

TEST_F(FastScanTest, GetITScanVPutsTheBlockBackAndTheSettingOffAlsoWhenTheGetFails) {
  Bench(kBulk16, {{"pipe_timeout_ms", 100}});
  const auto caller = DeviceBlock();
  auto volts = Untouched(16);
  // GetITScanV runs init, get and reset in one call: the volts arrive, and the block and setting
  // end as they started.
  ASSERT_EQ(ADC_GetITScanV(0, volts.data()), 0u);
  for (int c = 0; c < 16; ++c) EXPECT_NEAR(volts[c], 0.25 + 0.05 * c, 10.0 / 65536) << c;
  EXPECT_EQ(DeviceBlock(), caller);
  EXPECT_FALSE(FastScanOn());

  // The scan fails (the three requests after the init's three that would arm and start
  // it fail): the reset still runs.
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 3, "error": 31, "after": 3})"), 0);
  ClearLog();
  // The failure returns some error other than ERROR_INTERNAL_ERROR, yet the block is back and the
  // setting was switched on and then off.
  const std::uint32_t failed = ADC_GetITScanV(0, volts.data());
  EXPECT_NE(failed, 0u);
  EXPECT_NE(failed, ERROR_INTERNAL_ERROR);
  EXPECT_EQ(DeviceBlock(), caller);
  EXPECT_FALSE(FastScanOn());
  EXPECT_EQ(SettingSwitches(), (std::vector<std::string>{"01", "00"}));

  // Another acquisition holds the device: refused before the block or the setting is
  // touched.
  std::vector<std::uint16_t> buf(64);
  ASSERT_EQ(ADC_ADMode(0, 0x05, 0), 0u);  // counter-started: nothing converts
  const auto busyBlock = DeviceBlock();
  // With counter start and no counter running, this bulk acquire stays pending and holds the
  // device.
  ASSERT_EQ(ADC_BulkAcquire(0, 128, buf.data()), 0u);
  ClearLog();
  EXPECT_EQ(ADC_GetITScanV(0, volts.data()), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(DeviceBlock(), busyBlock);
  EXPECT_TRUE(SettingSwitches().empty());
  EXPECT_TRUE(Requests("0xBE").empty() && Requests("0xD2").empty()) << "the block neither read nor written";
  ADC_BulkAbort(0);
  // The abort ends the pending acquire with a nonzero code.
  EXPECT_NE(WaitForBulkEnd(0), 0u);
}

}  // namespace
}  // namespace kavrix::test
