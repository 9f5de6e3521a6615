// Ring acquisition: sizes and block size, the one-call start, and ADC_ReadData's time
// limits, scan layouts and volts.
#include <cmath>
#include <limits>

#include "ContinuousSupport.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

using namespace std::chrono_literals;

class RingTest : public ContinuousTest {
 protected:
  // The device's block with this trigger byte, scan limits and range bytes.
  static std::vector<std::uint8_t> Block(std::uint8_t trigger, std::uint8_t first, std::uint8_t last,
                                         std::uint8_t oversample = 0, std::uint8_t range = 0) {
    std::vector<std::uint8_t> b(20, range);
    b[16] = 0;
    b[17] = trigger;
    b[18] = static_cast<std::uint8_t>(last << 4 | first);
    b[19] = oversample;
    return b;
  }
  // Starts a counter-paced ring at `hz` scans per second.
  void StartPaced(double hz, std::vector<std::uint8_t>& block, std::uint32_t ring = 65536) {
    std::uint32_t size = static_cast<std::uint32_t>(block.size());
    double rate = hz;
    ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &rate, ring, 0), 0u);
    ASSERT_DOUBLE_EQ(rate, hz);
  }
  // Writes the block and starts a ring (of `ring` bytes) whose conversions counter 2
  // paces at `hz`.
  static void StartOn(std::vector<std::uint8_t>& block, std::uint32_t ring = 65536, double hz = 5000) {
    Clock(hz);
    std::uint32_t size = static_cast<std::uint32_t>(block.size());
    ASSERT_EQ(ADC_SetConfig(0, block.data(), &size), 0u);
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, ring, 0), 0u);
  }
  // Counter 2 paces the conversions of a ring started without a rate.
  static void Clock(double hz) { ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u); }
  static std::uint32_t Read(std::vector<std::uint8_t>& block, std::uint32_t& scans, std::vector<double>& out,
                            double timeout) {
    out.assign(std::max<std::uint32_t>(scans, 1) * 16, -99.0);
    return ADC_ReadData(0, block.data(), &scans, out.data(), timeout);
  }
};

// Counts back from volts on the 0 to 10 V range.
std::uint16_t CountsOf(double volts) { return static_cast<std::uint16_t>(std::lround(volts / 10.0 * 65536)); }

TEST_F(RingTest, RingSizeAndBlockSize) {
  struct Case {
    std::uint32_t ring, packets, result, block;
  } cases[] = {{5000, 0, 0, 1024},     {4000, 0, ERROR_INVALID_USER_BUFFER, 0}, {4608, 10, ERROR_INVALID_USER_BUFFER, 0},
               {4608, 9, 0, 4608},     {65536, 0, 0, 8192},                      {65536, 1, 0, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ring << " bytes, " << c.packets << " packets");
    SequenceBench();
    Clock(2000);
    ClearLog();
    ASSERT_EQ(ADC_BulkContinuousRingStart(0, c.ring, c.packets), c.result);
    if (c.result) {
      EXPECT_TRUE(Log().empty());
      continue;
    }
    auto block = Block(0x04, 0, 0);
    std::uint32_t scans = 1;
    std::vector<double> out;
    ASSERT_EQ(Read(block, scans, out, 1.0), 0u);
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    auto reads = Log("bulk");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0]["length"], c.block);
  }
  EXPECT_EQ(ADC_BulkContinuousRingStart(1, 8192, 0), ERROR_BAD_TOKEN_TYPE);
}

TEST_F(RingTest, ReadsEverySampleInOrderAcrossManyWraps) {
  SequenceBench();
  auto block = Block(0x05, 0, 0);  // counter start, scan mode, channel 0 alone
  // A ring of 2304 samples at 10 kHz: it wraps every 230 ms, nine times in the 20,000
  // samples read, and a reader held up for a moment on a busy machine is not lapped.
  StartPaced(10000, block, 4608);
  std::vector<std::uint16_t> got;
  std::vector<double> out;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (got.size() < 20000 && std::chrono::steady_clock::now() < until) {
    std::uint32_t scans = 1000;
    const std::uint32_t r = Read(block, scans, out, 0.05);
    ASSERT_TRUE(r == 0 || r == ERROR_TIMEOUT) << r;
    for (std::uint32_t k = 0; k < scans; ++k) got.push_back(CountsOf(out[k]));
  }
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  ASSERT_GE(got.size(), 20000u);
  ExpectSequence(got);
}

TEST_F(RingTest, TimeLimits) {
  SequenceBench();
  auto block = Block(0x05, 0, 0);
  StartPaced(8, block);  // a scan every 125 ms
  std::vector<double> out;
  std::uint32_t scans = 10;
  // All or nothing: 10 scans do not arrive in half a second.
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(block, scans, out, -0.5), ERROR_TIMEOUT);
  EXPECT_EQ(scans, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 450ms);
  // ... and what did arrive stays in the ring for the next read.
  scans = 10;
  ASSERT_EQ(Read(block, scans, out, 0), 0u);
  EXPECT_GE(scans, 3u);
  EXPECT_LE(scans, 6u);
  std::uint16_t next = static_cast<std::uint16_t>(scans);
  EXPECT_EQ(CountsOf(out[0]), 0);
  // As many as arrive in time.
  scans = 10;
  ASSERT_EQ(Read(block, scans, out, 0.5), 0u);
  EXPECT_GE(scans, 2u);
  EXPECT_LE(scans, 6u);
  EXPECT_EQ(CountsOf(out[0]), next) << "in order after the earlier read";
  next = static_cast<std::uint16_t>(next + scans);
  // Nothing there: take what is there gives nothing. A scan may have come in since the
  // read above returned (on a busy machine the ring's writer delivers late, and two scans
  // can come together): take that first, so that the check does not race an arrival.
  scans = 10;
  if (Read(block, scans, out, 0) == 0u) {
    EXPECT_EQ(CountsOf(out[0]), next) << "in order after the earlier read";
    next = static_cast<std::uint16_t>(next + scans);
  }
  scans = 5;
  EXPECT_EQ(Read(block, scans, out, 0), ERROR_TIMEOUT);
  EXPECT_EQ(scans, 0u);
  // Without a limit: until the scans are there.
  scans = 3;
  ASSERT_EQ(Read(block, scans, out, std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(scans, 3u);
  EXPECT_EQ(CountsOf(out[0]), next);
  scans = 3;
  ASSERT_EQ(Read(block, scans, out, -std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(scans, 3u);
  scans = 0;
  EXPECT_EQ(Read(block, scans, out, 1.0), 0u) << "no scans wanted";
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
  scans = 1;
  EXPECT_EQ(Read(block, scans, out, 0), ERROR_NOT_SUPPORTED) << "the ring is gone with the end";
}

TEST_F(RingTest, AnEndlessWaitEndsWhenTheStreamFails) {
  SequenceBench();
  auto block = Block(0x05, 0, 0);
  StartPaced(1000, block);
  std::vector<double> out;
  std::uint32_t scans = 10;
  ASSERT_EQ(Read(block, scans, out, std::numeric_limits<double>::infinity()), 0u);
  ASSERT_EQ(kavrix_sim_fail(0, R"({"transfers": 1, "error": 31})"), 0);
  scans = 1000000;
  const auto begin = std::chrono::steady_clock::now();
  const std::uint32_t r = Read(block, scans, out, std::numeric_limits<double>::infinity());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  // What arrived before the failure is delivered; after it, the wait gives up.
  if (r == 0) {
    scans = 1;
    EXPECT_EQ(Read(block, scans, out, std::numeric_limits<double>::infinity()), ERROR_TIMEOUT);
  } else {
    EXPECT_EQ(r, ERROR_TIMEOUT);
  }
  std::uint32_t status = 0;
  ASSERT_EQ(ADC_BulkContinuousEnd(0, &status), 0u);
  EXPECT_EQ(status, 31u);
}

TEST_F(RingTest, AReaderLappedByTheWriterIsTold) {
  SequenceBench();
  auto block = Block(0x05, 0, 0);
  StartPaced(100000, block, 8192);  // 4096 samples: lapped within 41 ms
  std::this_thread::sleep_for(150ms);
  std::vector<double> out;
  std::uint32_t scans = 100;
  EXPECT_EQ(Read(block, scans, out, 0), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(scans, 0u);
  // Read promptly from then on, the scans are whole and in order again.
  scans = 50;
  ASSERT_EQ(Read(block, scans, out, 1.0), 0u);
  for (std::uint32_t k = 1; k < scans; ++k)
    ASSERT_EQ(CountsOf(out[k]), static_cast<std::uint16_t>(CountsOf(out[0]) + k));
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

// A values array the library may not write ends the read with the guard's code instead
// of a crash; the ring runs on, and the next read's scans follow one another.
TEST_F(RingTest, AnArrayThatCannotBeWrittenIsAnswered) {
  SequenceBench();
  auto block = Block(0x05, 0, 0);
  StartPaced(10000, block);
  TestPage noAccess(TestPage::Access::NoAccess), readOnly(TestPage::Access::ReadOnly);
  ASSERT_TRUE(noAccess && readOnly);
  for (void* p : {static_cast<void*>(nullptr), noAccess.get(), readOnly.get()}) {
    std::uint32_t scans = 3000;  // values for more than one block
    EXPECT_EQ(ADC_ReadData(0, block.data(), &scans, static_cast<double*>(p), 1.0), ERROR_INTERNAL_ERROR) << p;
    EXPECT_EQ(scans, 3000u) << "the count is not written";
  }
  std::vector<double> out;
  std::uint32_t scans = 100;
  ASSERT_EQ(Read(block, scans, out, 1.0), 0u);
  for (std::uint32_t k = 1; k < scans; ++k)
    ASSERT_EQ(CountsOf(out[k]), static_cast<std::uint16_t>(CountsOf(out[0]) + k));
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

TEST_F(RingTest, ScanLayoutsAndVolts) {
  // Channel 14 to channel 1 on a 16-channel device: 14, 15, 0, 1, in scan order.
  LoadBench({DeviceJson(kBulk16, "winusb")});
  auto block = Block(0x04, 14, 1, 3, 0x00);
  block[14] = 0x01;  // channel 14 bipolar: -10 to +10 V
  StartOn(block);
  std::vector<double> out(40, -99.0);
  std::uint32_t scans = 10;
  ASSERT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), 1.0), 0u);
  ASSERT_EQ(scans, 10u);
  const double want[4] = {0.25 + 0.05 * 14, 0.25 + 0.05 * 15, 0.25, 0.30};
  for (std::uint32_t k = 0; k < scans; ++k)
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(out[k * 4 + c], want[c], c == 0 ? 20.0 / 65536 : 10.0 / 65536) << k << "," << c;
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

TEST_F(RingTest, TheMeanOfTheOversamplesInEveryRange) {
  // Range code 1, four samples per channel: 32768, 32768, 49152, 49152 read 2.5 V.
  LoadBench({DeviceJson(kBulk16, "winusb",
                        {{"analog_in", {{"0", {{"counts", {32768, 32768, 49152, 49152}}}}}}})});
  auto block = Block(0x04, 0, 0, 3, 0x01);
  StartOn(block);
  std::vector<double> out(8, -99.0);
  std::uint32_t scans = 8;
  ASSERT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), 1.0), 0u);
  for (std::uint32_t k = 0; k < scans; ++k) EXPECT_DOUBLE_EQ(out[k], 2.5);
  // The same samples read through other range codes: the block given to the read decides.
  const std::pair<std::uint8_t, double> ranges[] = {{0x00, 6.25}, {0x02, 3.125}, {0x03, 1.25}, {0x06, 0.625}};
  for (auto [code, volts] : ranges) {
    block[0] = code;
    scans = 4;
    ASSERT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), 1.0), 0u);
    EXPECT_DOUBLE_EQ(out[0], volts) << "range code " << int(code);
  }
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

// The volts rule step by step, on a channel's mean count.
double RuleVolts(double mean, std::uint8_t range) {
  double v = mean / 65536;
  if (range & 0x01) v = 2 * v - 1;
  if (!(range & 0x02)) v = 2 * v;
  if (!(range & 0x04)) v = 5 * v;
  return v;
}

// Scans that run over the ring's end (its length is no multiple of theirs), channels of
// every range code in turn: each value is the rule on its own channel's counts, to the
// last bit, over two laps of the ring.
TEST_F(RingTest, ScansOverTheRingsEndKeepEachChannelsRange) {
  struct Case {
    const char* what;
    std::uint32_t device, first, last, oversample, ring, scansPerRead;
    double hz;  // scans a second
  } cases[] = {
      {"5 channels through the last one, 1 sample each", kBulk16, 14, 2, 0, 4608, 37, 2000},
      {"5 channels, 2 samples each", kBulk16, 3, 7, 1, 4608, 37, 1000},
      {"64 channels, 66 samples each: a scan larger than a block", kBulk64, 0, 63, 65, 16384, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t mux = c.device == kBulk64 ? 64 : 16, shift = c.device == kBulk64 ? 2 : 0;
    const std::uint32_t channels = c.last >= c.first ? c.last - c.first + 1 : mux - c.first + c.last + 1;
    const std::uint32_t perChannel = c.oversample + 1u, scanSamples = channels * perChannel;
    ASSERT_NE(c.ring / 2 % scanSamples, 0u) << "scans must run over the ring's end";
    // Channel n alternates between two counts (one, without oversampling).
    Json inputs = Json::object();
    std::vector<double> mean(mux);
    for (std::uint32_t n = 0; n < mux; ++n) {
      const int a = 1000 + 1021 * static_cast<int>(n), b = 65535 - 977 * static_cast<int>(n);
      inputs[std::to_string(n)] = {{"counts", perChannel == 1 ? Json::array({a}) : Json::array({a, b})}};
      mean[n] = perChannel == 1 ? a : (a + b) / 2.0;
    }
    LoadBench({DeviceJson(c.device, "winusb", {{"analog_in", inputs}})});
    std::vector<std::uint8_t> block(c.device == kBulk64 ? 21 : 20, 0);
    for (std::uint8_t i = 0; i < 16; ++i) block[i] = i & 0x07;
    block[17] = 0x05;  // counter-started scans
    block[18] = static_cast<std::uint8_t>((c.last & 0x0F) << 4 | (c.first & 0x0F));
    block[19] = static_cast<std::uint8_t>(c.oversample);
    if (block.size() > 20) block[20] = static_cast<std::uint8_t>((c.last & 0xF0) | c.first >> 4);
    std::vector<double> want;
    for (std::uint32_t i = 0, n = c.first; i < channels; ++i, n = (n + 1) % mux)
      want.push_back(RuleVolts(mean[n], block[n >> shift]));
    StartOn(block, c.ring, c.hz);

    std::uint64_t samples = 0;
    std::vector<double> out(c.scansPerRead * channels);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (samples < c.ring + scanSamples && std::chrono::steady_clock::now() < until) {
      std::uint32_t scans = c.scansPerRead;
      std::fill(out.begin(), out.end(), -99.0);
      const std::uint32_t r = ADC_ReadData(0, block.data(), &scans, out.data(), 1.0);
      ASSERT_TRUE(r == 0 || r == ERROR_TIMEOUT) << r;
      for (std::uint32_t k = 0; k < scans; ++k)
        for (std::uint32_t i = 0; i < channels; ++i)
          ASSERT_EQ(out[k * channels + i], want[i]) << "sample " << samples + k * scanSamples << ", channel " << i;
      samples += std::uint64_t{scans} * scanSamples;
    }
    ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
    EXPECT_GE(samples, c.ring + scanSamples) << "two laps of the ring";
  }
}

TEST_F(RingTest, TheStreamDeviceDecodesFrames) {
  LoadBench({DeviceJson(kStream, "winusb", {{"analog_in", {{"0", {{"counts", {0x8000}}}}, {"1", {{"counts", {0}}}}}}})});
  std::vector<std::uint8_t> block = {0x01, 0x01};
  std::uint32_t size = 2;
  double hz = 0;
  ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 16384, 0), 0u);
  EXPECT_EQ(hz, 1000000);
  EXPECT_EQ(Requests("0xBC")[0]["value"], "0x0003") << "the stream device's frames";
  std::vector<double> out(30, -99.0);
  std::uint32_t scans = 10;
  ASSERT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), 2.0), 0u);
  ASSERT_EQ(scans, 10u);
  for (std::uint32_t k = 0; k < scans; ++k) {
    EXPECT_DOUBLE_EQ(out[3 * k], 0.0);
    EXPECT_DOUBLE_EQ(out[3 * k + 1], -10.0);
    EXPECT_DOUBLE_EQ(out[3 * k + 2], static_cast<double>(k)) << "the frame counter";
  }
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

TEST_F(RingTest, FullStartChecksBeforeItStarts) {
  SequenceBench({{"calibration", false}});
  auto block = Block(0x05, 0, 0);
  std::uint32_t size = 19;
  double hz = 1000;
  EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 65536, 0), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(Log().empty()) << "nothing sent";
  EXPECT_EQ(ADC_FullStartRing(0, nullptr, &size, nullptr, &hz, 65536, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ADC_FullStartRing(1, block.data(), &size, nullptr, &hz, 65536, 0), ERROR_BAD_TOKEN_TYPE);
  EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 4000, 0), ERROR_INVALID_USER_BUFFER);
  EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_HANDLE_EOF);
  // A calibration name on a device without tables still starts the ring.
  ClearLog();
  ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, "cal.bin", &hz, 65536, 0), 0u);
  EXPECT_EQ(hz, 1000);
  // Counter stopped, block written, ring started, then the counter clock programmed.
  auto log = Log("control");
  std::vector<std::string> order;
  for (auto& e : log) order.push_back(e["request"].get<std::string>());
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.front(), "0x21") << "the counter stopped first";
  EXPECT_NE(std::find(order.begin(), order.end(), "0xBE"), order.end()) << "the block written";
  EXPECT_EQ(order.back(), "0x23") << "the clock programmed last";
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

TEST_F(RingTest, AFailedCalibrationStartsNothing) {
  SequenceBench();  // a device with tables: the file must be there
  auto block = Block(0x05, 0, 0);
  std::uint32_t size = 20;
  double hz = 1000;
  EXPECT_EQ(ADC_FullStartRing(0, block.data(), &size, "no-such-table.bin", &hz, 65536, 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), ERROR_HANDLE_EOF);
  EXPECT_TRUE(Requests("0xBC").empty()) << "no acquisition started";
}

TEST_F(RingTest, AllOrNothingBeyondTheRingIsRefused) {
  SequenceBench({{"instant", true}});
  ASSERT_EQ(ADC_BulkContinuousRingStart(0, 4096, 0), 0u);
  auto block = Block(0x04, 0, 0);
  std::vector<double> out;
  std::uint32_t scans = 4096;  // twice what the ring holds
  out.assign(scans, 0);
  EXPECT_EQ(ADC_ReadData(0, block.data(), &scans, out.data(), -1.0), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
}

}  // namespace
}  // namespace kavrix::test
