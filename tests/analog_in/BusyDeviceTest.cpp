// A device that runs an acquisition (bulk, continuous or ring) refuses every call that
// would take a scan of its own, rewrite the block or start a second acquisition, before
// any request goes out; the acquisition runs on without a gap.
#include <cmath>
#include <functional>

#include "ContinuousSupport.h"

namespace kavrix::test {
namespace {

using namespace std::chrono_literals;

// One call that must be refused while the device is busy.
struct BusyCall {
  const char* name;
  std::function<std::uint32_t()> call;
};

// Channel 0 alone, counter-started conversions: the block every acquisition here runs on.
std::vector<std::uint8_t> PacedBlock() {
  std::vector<std::uint8_t> b(20, 0);
  b[17] = 0x05;  // counter start, scan mode
  return b;
}

const std::vector<BusyCall>& Calls() {
  static const std::vector<BusyCall> calls = [] {
    static std::uint16_t counts[16];
    static double volts[64];
    static double one;
    static std::uint16_t scanBuf[4096];
    std::vector<BusyCall> c = {
        {"ADC_GetScan", [] { return ADC_GetScan(0, counts); }},
        {"ADC_GetScanV", [] { return ADC_GetScanV(0, volts); }},
        {"ADC_GetTrigScan", [] { return ADC_GetTrigScan(0, counts, 50); }},
        {"ADC_GetTrigScanV", [] { return ADC_GetTrigScanV(0, volts, 50); }},
        {"ADC_GetChannelV", [] { return ADC_GetChannelV(0, 0, &one); }},
        {"ADC_GetCalRefV ground", [] { return ADC_GetCalRefV(0, 0, &one); }},
        {"ADC_GetCalRefV reference", [] { return ADC_GetCalRefV(0, 1, &one); }},
        {"ADC_GetImmediate", [] { return ADC_GetImmediate(0, 0, counts); }},
        {"ADC_SetCal identity", [] { return ADC_SetCal(0, ":1TO1:"); }},
        {"ADC_SetCalAndSave measured", [] { return ADC_SetCalAndSave(0, ":AUTO:", nullptr); }},
        {"ADC_Initialize with a table", [] { return ADC_Initialize(0, nullptr, nullptr, ":NORM:"); }},
        {"ADC_InitFastITScanV", [] { return ADC_InitFastITScanV(0); }},
        {"ADC_SetFastITScanVChannels", [] { return ADC_SetFastITScanVChannels(0, 4); }},
        {"ADC_GetFastITScanV", [] { return ADC_GetFastITScanV(0, volts); }},
        {"ADC_ResetFastITScanV", [] { return ADC_ResetFastITScanV(0); }},
        {"ADC_GetITScanV", [] { return ADC_GetITScanV(0, volts); }},
        {"ADC_QOR_InitFastScanV", [] { return ADC_QOR_InitFastScanV(0); }},
        {"ADC_QOR_GetFastScanV", [] { return ADC_QOR_GetFastScanV(0, volts); }},
        {"ADC_QOR_ResetFastScanV", [] { return ADC_QOR_ResetFastScanV(0); }},
        {"ADC_BulkAcquire", [] { return ADC_BulkAcquire(0, sizeof scanBuf, scanBuf); }},
        {"ADC_BulkContinuousCallbackStart",
         [] { return ADC_BulkContinuousCallbackStart(0, 4096, 4, 7, &Recorder::Callback); }},
        {"ADC_BulkContinuousCallbackStartClocked",
         [] {
           double hz = 1000;
           return ADC_BulkContinuousCallbackStartClocked(0, 4096, 4, 7, &Recorder::Callback, &hz);
         }},
        {"ADC_BulkContinuousRingStart", [] { return ADC_BulkContinuousRingStart(0, 65536, 0); }},
        // A counter-started block: a start that went ahead would stop the running
        // acquisition's clock and write its block before looking.
        {"ADC_FullStartRing paced",
         [] {
           auto block = PacedBlock();
           std::uint32_t size = 20;
           double hz = 1000;
           return ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, 65536, 0);
         }},
        {"ADC_FullStartRing with a table",
         [] {
           auto block = PacedBlock();
           std::uint32_t size = 20;
           return ADC_FullStartRing(0, block.data(), &size, ":1TO1:", nullptr, 65536, 0);
         }},
    };
    return c;
  }();
  return calls;
}

enum class Kind { Bulk, Continuous, Ring };

class BusyDeviceTest : public ContinuousTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void TearDown() override {
    ADC_BulkAbort(0);
    ContinuousTest::TearDown();
  }

  // Starts the acquisition: conversions paced by counter 2 at `kHz`, channel 0 (a
  // sequence) alone.
  void Start() {
    SequenceBench({{"pipe_timeout_ms", 3000}});
    auto block = PacedBlock();
    WriteBlock(0, block);
    double hz = kHz;
    switch (GetParam()) {
      case Kind::Bulk:
        bulk_.assign(kBulkSamples, 0xFFFF);
        ASSERT_EQ(ADC_BulkAcquire(0, kBulkSamples * 2, bulk_.data()), 0u);
        ASSERT_EQ(CTR_StartOutputFreq(0, 0, &hz), 0u);
        break;
      case Kind::Continuous:
        ASSERT_EQ(ADC_BulkContinuousCallbackStartClocked(0, 1024, 4, 7, &Recorder::Callback, &hz), 0u);
        break;
      case Kind::Ring: {
        std::uint32_t size = 20;
        ASSERT_EQ(ADC_FullStartRing(0, block.data(), &size, nullptr, &hz, kRingBytes, 0), 0u);
        break;
      }
    }
    ASSERT_EQ(hz, kHz);
    // Under way: some conversions have reached the host.
    ASSERT_TRUE(WaitFor([this] { return Arrived() >= 100; }));
  }

  // Samples the host has so far (the ring's are taken out of it).
  std::size_t Arrived() {
    switch (GetParam()) {
      case Kind::Bulk: {
        std::uint32_t left = 0;
        if (ADC_BulkPoll(0, &left) != 0) return 0;
        return kBulkSamples - left / 2;
      }
      case Kind::Continuous: {
        std::lock_guard lock(Recorder::Instance().m);
        return Recorder::Instance().samples.size();
      }
      case Kind::Ring: {
        auto block = PacedBlock();
        std::uint32_t scans = kRingBytes / 2;
        std::vector<double> out(scans);
        if (ADC_ReadData(0, block.data(), &scans, out.data(), 0) == 0)
          for (std::uint32_t k = 0; k < scans; ++k)
            ring_.push_back(static_cast<std::uint16_t>(std::lround(out[k] / 10.0 * 65536)));
        return ring_.size();
      }
    }
    return 0;
  }

  // Ends the acquisition and hands back every sample it delivered.
  std::vector<std::uint16_t> Finish() {
    switch (GetParam()) {
      case Kind::Bulk:
        EXPECT_EQ(WaitForBulkEnd(0), 0u);
        return bulk_;
      case Kind::Continuous: {
        EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
        std::lock_guard lock(Recorder::Instance().m);
        return Recorder::Instance().samples;
      }
      case Kind::Ring:
        Arrived();
        EXPECT_EQ(ADC_BulkContinuousEnd(0, nullptr), 0u);
        return ring_;
    }
    return {};
  }

  template <typename P>
  static bool WaitFor(P done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // While the acquisition runs, only its own bulk reads reach the device.
  static std::vector<std::string> OtherThanTheStream() {
    std::vector<std::string> out;
    for (auto& e : Log())
      if (!(e["kind"] == "bulk" && e["dir"] == "in" && e["ep"] == "0x86")) out.push_back(e.dump());
    return out;
  }

  static constexpr double kHz = 5000;
  static constexpr std::uint32_t kBulkSamples = 15000;  // three seconds
  static constexpr std::uint32_t kRingBytes = 65536;     // 6.5 s of samples
  std::vector<std::uint16_t> bulk_;
  std::vector<std::uint16_t> ring_;
};

TEST_P(BusyDeviceTest, ScansCalibrationsFastScansAndStartsAreRefusedAndTheStreamRunsOn) {
  Start();
  const auto block = DeviceBlock();
  for (const auto& c : Calls()) {
    SCOPED_TRACE(c.name);
    ClearLog();
    EXPECT_EQ(c.call(), ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(OtherThanTheStream(), std::vector<std::string>{}) << "the refused call sent nothing";
  }
  EXPECT_EQ(DeviceBlock(), block) << "the acquisition's block is as it was";
  // Still running, and still delivering after the refusals.
  const std::size_t before = Arrived();
  ASSERT_TRUE(WaitFor([&] { return Arrived() >= before + 500; })) << "the acquisition went on";
  const std::vector<std::uint16_t> samples = Finish();
  ASSERT_GE(samples.size(), before + 500);
  // Every conversion once and in order: nothing taken by a scan, nothing of another
  // channel mixed in.
  ExpectSequence(samples, samples.front());
  EXPECT_EQ(Overflows(), 0u);
  // Idle again: the same calls are served.
  std::uint16_t counts[16] = {};
  EXPECT_EQ(ADC_GetScan(0, counts), 0u);
  EXPECT_EQ(ADC_SetCal(0, ":1TO1:"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Acquisitions, BusyDeviceTest, ::testing::Values(Kind::Bulk, Kind::Continuous, Kind::Ring),
                         [](const auto& info) {
                           switch (info.param) {
                             case Kind::Bulk: return std::string("Bulk");
                             case Kind::Continuous: return std::string("Continuous");
                             case Kind::Ring: return std::string("Ring");
                           }
                           return std::string();
                         });

// The stream device's scans run as a short bulk acquisition of its frames: refused while
// its continuous stream runs, and the frames keep their count.
TEST_F(ContinuousTest, TheStreamDevicesScansWaitForItsStreamToEnd) {
  SequenceBench();
  ASSERT_EQ(ADC_BulkContinuousCallbackStart(2, 4096, 4, 7, &Recorder::Callback), 0u);
  ASSERT_TRUE(Recorder::Instance().WaitFor([](Recorder& r) { return r.samples.size() >= 400; }));
  std::uint16_t counts[2] = {};
  double volts[2] = {}, one = 0;
  const BusyCall calls[] = {{"ADC_GetScan", [&] { return ADC_GetScan(2, counts); }},
                            {"ADC_GetScanV", [&] { return ADC_GetScanV(2, volts); }},
                            {"ADC_GetTrigScanV", [&] { return ADC_GetTrigScanV(2, volts, 100); }},
                            {"ADC_GetChannelV", [&] { return ADC_GetChannelV(2, 1, &one); }}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    ClearLog();
    EXPECT_EQ(c.call(), ERROR_TOO_MANY_OPEN_FILES);
    for (auto& e : Log()) EXPECT_TRUE(e["kind"] == "bulk" && e["ep"] == "0x86") << e.dump();
  }
  ASSERT_EQ(ADC_BulkContinuousEnd(2, nullptr), 0u);
  // Frames of four words; the fourth counts the frames.
  const auto& samples = Recorder::Instance().samples;
  ASSERT_GE(samples.size(), 400u);
  for (std::size_t f = 1; f < samples.size() / 4; ++f) ASSERT_EQ(samples[4 * f + 3], static_cast<std::uint16_t>(f)) << f;
  EXPECT_EQ(ADC_GetScan(2, counts), 0u) << "served once the stream has ended";
}

}  // namespace
}  // namespace kavrix::test
