// Immediate D/A writes: single and multi-direct requests, the order of their checks,
// the board range of both kinds of board, the digital-stream boards that write through
// a two-sample waveform, and an output read back through an A/D input wired to it.
#include <cmath>

#include "DacTest.h"

namespace kavrix::test {
namespace {

// Adds nothing to DacTest; each test chooses its device through Bench.
class DirectTest : public DacTest {};

TEST_F(DirectTest, DirectWriteSendsCountsAndChannel) {
  Bench(kImmediatePid);
  if (IsSkipped()) return;
  ASSERT_EQ(DACDirect(0, 5, 0x1234), 0u);
  // The counts travel in the value and the channel in the index, with no data stage.
  EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xB3/0x1234/0x0005"}));
  EXPECT_EQ(Out()["channels"][5], 0x1234);
  // Channel 8 is one past the last of eight outputs, and the log shows that the refusal sent
  // nothing.
  EXPECT_EQ(DACDirect(0, 8, 1), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(Log("control").size(), 1u) << "a refused channel sends nothing";
}

TEST_F(DirectTest, MultiDirectPayloadCoversTheHighestChannel) {
  Bench(kSlowWavePid);  // 16 outputs
  std::uint16_t pairs[] = {9, 0x0ABC, 2, 0x0123};
  ASSERT_EQ(DACMultiDirect(0, pairs, 2), 0u);
  const auto control = Log("control");
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0]["request"], "0xB3");
  EXPECT_EQ(control[0]["value"], "0x0000");
  EXPECT_EQ(control[0]["index"], "0x0000");
  // The payload has one group for each eight channels, up to the highest channel written. Each
  // group is a mask byte with a bit for each channel set, then eight little-endian counts. Channel
  // 9 needs the second group, so the payload is 34 bytes. Channel 2 sets bit 2 of byte 0 (0x04),
  // and its counts sit at bytes 5 and 6. Channel 9 sets bit 1 of byte 17, and its counts sit at
  // bytes 20 and 21.
  std::vector<std::uint8_t> expected(34, 0);
  expected[0] = 0x04, expected[5] = 0x23, expected[6] = 0x01;
  expected[17] = 0x02, expected[20] = 0xBC, expected[21] = 0x0A;
  EXPECT_EQ(control[0]["data"], HexOf(expected.data(), expected.size()));
  const Json channels = Out()["channels"];
  EXPECT_EQ(channels[2], 0x0123);
  EXPECT_EQ(channels[9], 0x0ABC);
  // Channel 3 lies inside the payload's range but was not written, so its state stays 0.
  EXPECT_EQ(channels[3], 0);
}

TEST_F(DirectTest, MultiDirectLaterPairOfAChannelWins) {
  Bench(kImmediatePid);
  if (IsSkipped()) return;
  std::uint16_t pairs[] = {1, 100, 1, 200};
  ASSERT_EQ(DACMultiDirect(0, pairs, 2), 0u);
  const auto data = Bytes(Log("control")[0]["data"].get<std::string>());
  // Channel 1 needs only the first group, 17 bytes; its mask bit 0x02 is set once, and its slot
  // holds the later counts.
  ASSERT_EQ(data.size(), 17u);
  EXPECT_EQ(data[0], 0x02);
  EXPECT_EQ(data[3] | data[4] << 8, 200);
}

TEST_F(DirectTest, MultiDirectChecksComeFirstAndNoPairsSendNothing) {
  Bench(kImmediatePid);
  if (IsSkipped()) return;
  std::uint16_t high[] = {8, 1};
  EXPECT_EQ(DACMultiDirect(0, high, 1), ERROR_INVALID_ADDRESS);
  // An empty array given as a null pointer is accepted and sends nothing; the refused channel 8
  // sent nothing either.
  EXPECT_EQ(DACMultiDirect(0, nullptr, 0), 0u);
  EXPECT_TRUE(Log("control").empty());

  // On a device without outputs, both direct calls are refused as unsupported before their
  // arguments are looked at.
  Bench(kNoDacPid);
  EXPECT_EQ(DACMultiDirect(0, nullptr, 0), ERROR_BAD_TOKEN_TYPE) << "the capability check precedes the count";
  EXPECT_EQ(DACDirect(0, 0, 0), ERROR_BAD_TOKEN_TYPE);
  std::uint16_t bad;
  // No device sits at slot 7.
  EXPECT_EQ(DACMultiDirect(7, &bad, 1), ERROR_FILE_NOT_FOUND);
}

TEST_F(DirectTest, MultiDirectUnreadablePairsAreAnInternalError) {
  Bench(kImmediatePid);
  if (IsSkipped()) return;
  // A null array with a nonzero count is answered before any request goes out.
  EXPECT_EQ(DACMultiDirect(0, nullptr, 3), ERROR_INTERNAL_ERROR);
  EXPECT_TRUE(Log("control").empty());
}

TEST_F(DirectTest, BusyStreamRefusesBeforeTheChannelIsChecked) {
  Bench(kQueuedPid);
  if (IsSkipped()) return;
  double clock = 100000.0;
  ASSERT_EQ(DACOutputOpen(0, &clock), 0u);
  ClearLog();
  // While a stream holds the outputs, both direct calls answer busy before they look at the
  // channel or the count; after the close, direct writes work again.
  EXPECT_EQ(DACDirect(0, 99, 1), ERROR_TOO_MANY_OPEN_FILES);
  std::uint16_t pairs[] = {99, 1};
  EXPECT_EQ(DACMultiDirect(0, pairs, 1), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(DACMultiDirect(0, nullptr, 0), ERROR_TOO_MANY_OPEN_FILES) << "busy before the empty-array answer";
  EXPECT_TRUE(Log("control").empty());
  ASSERT_EQ(DACOutputClose(0, 0), 0u);
  EXPECT_EQ(DACDirect(0, 7, 1), 0u);
}

TEST_F(DirectTest, DigitalStreamBoardsWriteThroughATwoSampleWaveform) {
  Bench(kDigitalPid);
  // On this board the direct write plays as a waveform: it opens the digital stream, sets its
  // oscillator, sends the counts twice in one four-byte bulk transfer, and closes the stream
  // again.
  ASSERT_EQ(DACDirect(0, 0, 0x0765), 0u);
  const auto trail = RequestTrail();
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0], "0xBB/0x0000/0x0000") << "the digital stream opened for writing";
  EXPECT_EQ(trail[1].substr(0, 20), "0xBD/0x0000/0x0000/0") << "the oscillator payload";
  EXPECT_EQ(BulkLengths("0x02"), (std::vector<std::uint32_t>{4}));
  const Json out = Out();
  EXPECT_EQ(out["points"], 2);
  EXPECT_EQ(out["first"], (std::vector<int>{0x765, 0x765}));
  EXPECT_EQ(out["channels"][0], 0x765);
  // The stream that the write opened is already closed, so the application finds none to close.
  EXPECT_EQ(DIO_StreamClose(0), ERROR_FILE_NOT_FOUND) << "the digital stream was closed again";

  ClearLog();
  std::uint16_t pairs[] = {0, 0x111, 0, 0x222};
  ASSERT_EQ(DACMultiDirect(0, pairs, 2), 0u);
  // Both pairs name channel 0; only the last pair's counts remain.
  EXPECT_EQ(Out()["channels"][0], 0x222) << "the last pair's counts";
  EXPECT_EQ(DACDirect(0, 1, 0), ERROR_INVALID_ADDRESS);
}

TEST_F(DirectTest, DigitalStreamBoardsRefuseWhileTheirDigitalStreamIsOpen) {
  Bench(kDigitalPid);
  ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
  // An application's digital stream left open makes the direct write answer busy.
  EXPECT_EQ(DACDirect(0, 0, 1), ERROR_TOO_MANY_OPEN_FILES);
}

TEST_F(DirectTest, BoardRangeSendsTheCode) {
  Bench(kAdcDacPid);
  // Only the low 16 bits of the code go out: 0x12345 is sent as 0x2345.
  ASSERT_EQ(DACSetBoardRange(0, 0x12345), 0u);
  EXPECT_EQ(RequestTrail(), (std::vector<std::string>{"0xB7/0x2345/0x0000"}));
  EXPECT_EQ(Out()["range"], 0x2345);
  Bench(kImmediatePid);
  if (IsSkipped()) return;
  EXPECT_EQ(DACSetBoardRange(0, 1), ERROR_BAD_TOKEN_TYPE);
}

// One answer that the device gives to the range request, whether the call then writes the output,
// and the counts it writes.
struct RangeAnswerCase {
  const char* answer;
  bool writesMidScale;
  std::uint16_t counts;
};

TEST_F(DirectTest, DigitalStreamBoardsIgnoreTheCodeAndFollowTheirAnswer) {
  // The code 0xBEEF passed below plays no part: every case sends the same 0xB7 request, and the
  // device's answer alone decides what follows.
  const RangeAnswerCase cases[] = {{"0000", false, 0}, {"0100", false, 0}, {"0201", true, 0x8000}, {"0200", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Bench(kDigitalPid, {{"analog_out", {{"range_answer", c.answer}}}});
    ASSERT_EQ(DACSetBoardRange(0, 0xBEEF), 0u);
    const auto trail = RequestTrail();
    ASSERT_FALSE(trail.empty());
    // The first 0xB7 request reads the answer back as data, and the last one carries none; when a
    // write follows, two more requests sit between them.
    EXPECT_EQ(trail.front(), "0xB7/0x0000/0x0000/" + std::string(c.answer));
    EXPECT_EQ(trail.back(), "0xB7/0x0000/0x0000");
    EXPECT_EQ(trail.size(), c.writesMidScale ? 4u : 2u);
    if (c.writesMidScale) {
      // The played sample keeps only the low 12 bits, so 0x8000 plays as 0 while the channel
      // records 0x8000.
      EXPECT_EQ(Out()["first"][0], c.counts & 0x0FFF);
      EXPECT_EQ(Out()["channels"][0], c.counts);
    }
    EXPECT_EQ(Out()["range_acks"], 1);
  }
}

TEST_F(DirectTest, LoopbackReadsAWrittenOutputBackThroughAScan) {
  // D/A channel 0 wired to A/D input 3. Range 2 is 0 to 10 V on the output, as the
  // inputs' power-on range.
  Bench(kAdcDacPid, {{"analog_out", {{"loopback", {{"0", 3}}}}}});
  // Range 2 gives 0 to 10 V, so 0x4000 reads back on input 3 as 2.5 V and 0xC000 as 7.5 V, while
  // input 4 keeps its own 0.45 V.
  ASSERT_EQ(DACSetBoardRange(0, 2), 0u);
  for (std::uint16_t counts : {0x4000, 0xC000}) {
    SCOPED_TRACE(counts);
    ASSERT_EQ(DACDirect(0, 0, counts), 0u);
    double volts[16] = {};
    ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
    EXPECT_NEAR(volts[3], 10.0 * counts / 65536.0, 0.001);
    EXPECT_NEAR(volts[4], 0.25 + 0.05 * 4, 0.001) << "the other inputs keep their own signals";
  }
  // No new write happens here: the range change alone alters the voltage, and 0xC000 now reads
  // 3.75 V.
  ASSERT_EQ(DACSetBoardRange(0, 0), 0u);  // 0 to 5 V: the same counts give half
  double volts[16] = {};
  ASSERT_EQ(ADC_GetScanV(0, volts), 0u);
  EXPECT_NEAR(volts[3], 5.0 * 0xC000 / 65536.0, 0.001);
}

TEST_F(DirectTest, BenchRefusesALoopbackItCannotWire) {
  // Each plug is refused. The immediate kind has no A/D inputs. Output 4 is past the four outputs
  // of the A/D board, and input 16 is past its sixteen inputs. The key loop is unknown, and the
  // error names it. A device without outputs takes no analog_out section.
  EXPECT_EQ(kavrix_sim_plug(DeviceJson(kImmediatePid, "winusb", {{"analog_out", {{"loopback", {{"0", 0}}}}}}).c_str()), -1)
      << "no A/D inputs";
  EXPECT_EQ(kavrix_sim_plug(DeviceJson(kAdcDacPid, "winusb", {{"analog_out", {{"loopback", {{"4", 0}}}}}}).c_str()), -1);
  EXPECT_EQ(kavrix_sim_plug(DeviceJson(kAdcDacPid, "winusb", {{"analog_out", {{"loopback", {{"0", 16}}}}}}).c_str()), -1);
  EXPECT_EQ(kavrix_sim_plug(DeviceJson(kAdcDacPid, "winusb", {{"analog_out", {{"loop", 1}}}}).c_str()), -1);
  EXPECT_NE(std::string(kavrix_sim_last_error()).find("loop"), std::string::npos);
  EXPECT_EQ(kavrix_sim_plug(DeviceJson(kNoDacPid, "winusb", {{"analog_out", Json::object()}}).c_str()), -1);
}

}  // namespace
}  // namespace kavrix::test
