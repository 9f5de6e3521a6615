// What the continuous and ring tests share: a callback that records every call, and a
// bench device whose channel 0 counts its own conversions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "AdcTest.h"

namespace kavrix::test {

// Every call the library made to the continuous callback, in order.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint16_t> samples;
  std::vector<std::uint32_t> flags;
  std::vector<std::uint32_t> sizes;
  std::uint32_t context = 0;
  std::uint32_t ends = 0;
  std::uint32_t callsAfterEnd = 0;
  std::chrono::milliseconds sleep{0};  // how long the application sits on each buffer
  std::uint32_t sleepCalls = 0;        // ... for this many calls

  static Recorder& Instance() {
    static Recorder r;
    return r;
  }
  void Reset() {
    std::lock_guard lock(m);
    samples.clear();
    flags.clear();
    sizes.clear();
    context = 0;
    ends = callsAfterEnd = sleepCalls = 0;
    sleep = std::chrono::milliseconds(0);
  }
  static void KAVRIX_CALL Callback(std::uint16_t* pBuf, std::uint32_t BufSize, std::uint32_t Flags,
                                   std::uint32_t Context) {
    Recorder& r = Instance();
    std::chrono::milliseconds nap{0};
    {
      std::lock_guard lock(r.m);
      if (r.ends) ++r.callsAfterEnd;
      r.flags.push_back(Flags);
      r.sizes.push_back(BufSize);
      r.context = Context;
      if (Flags == 2) ++r.ends;
      if (pBuf) r.samples.insert(r.samples.end(), pBuf, pBuf + BufSize / 2);
      if (r.sleepCalls) {
        --r.sleepCalls;
        nap = r.sleep;
      }
    }
    r.cv.notify_all();
    if (nap.count()) std::this_thread::sleep_for(nap);
  }
  // Waits until `pred` holds (checked under the lock); false after `limit`.
  template <typename P>
  bool WaitFor(P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

class ContinuousTest : public AdcTest {
 protected:
  // A 16-channel device, channel 0 a sequence; the scan is channel 0 alone, one sample.
  void SequenceBench(const Json& extra = Json::object(), const std::string& driver = "winusb") {
    Json inputs = {{"0", {{"sequence", true}}}};
    if (extra.is_object()) inputs.update(extra);
    LoadBench({DeviceJson(kBulk16, driver, {{"analog_in", inputs}}), DeviceJson(kNoADC, "winusb"),
               DeviceJson(kStream, "winusb")});
    ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
    ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
    ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);  // scan mode; the continuous start paces
    Recorder::Instance().Reset();
    ClearLog();
  }
  void TearDown() override {
    // No test leaves an acquisition running into the next bench.
    for (std::uint32_t dev : {0u, 2u}) ADC_BulkContinuousEnd(dev, nullptr);
    AdcTest::TearDown();
  }
  // The samples form 0, 1, 2, ... modulo 65,536: none lost, doubled or reordered.
  static void ExpectSequence(const std::vector<std::uint16_t>& samples, std::uint16_t first = 0) {
    for (std::size_t k = 0; k < samples.size(); ++k)
      ASSERT_EQ(samples[k], static_cast<std::uint16_t>(first + k)) << "sample " << k << " of " << samples.size();
  }
  static std::uint64_t Converted(int simId = 0) {
    return State(simId)["analog_in"]["samples_converted"].get<std::uint64_t>();
  }
  static bool Running(int simId = 0) { return State(simId)["analog_in"]["continuous"].get<bool>(); }
  static std::uint64_t Overflows(int simId = 0) { return State(simId)["analog_in"]["overflows"].get<std::uint64_t>(); }
};

}  // namespace kavrix::test
