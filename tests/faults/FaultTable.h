// What every row of the fault table shares: a time limit on the call that meets the
// fault, the process's threads counted before and after, and a bench of one device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "support/Platform.h"
#include "support/SimFixture.h"

namespace kavrix::test {

using namespace std::chrono_literals;

// Runs `call` on a thread of its own and waits at most `limit` for it. A call that
// overruns fails the row; every device is then unplugged so that a call waiting on one
// can return, and when even that does not free it the program ends here with the row's
// name, rather than leave the run hanging.
template <typename F>
auto Bounded(const char* what, F call, std::chrono::milliseconds limit = 10s) -> decltype(call()) {
  auto result = std::async(std::launch::async, std::move(call));
  if (result.wait_for(limit) == std::future_status::ready) return result.get();
  ADD_FAILURE() << what << ": no answer within " << limit.count() << " ms";
  kavrix_sim_load_bench("{\"devices\": []}");
  if (result.wait_for(20s) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still no answer after every device left; giving up\n", what);
    std::fflush(stderr);
    std::_Exit(3);
  }
  return result.get();
}

// Polls `done` until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline constexpr std::uint32_t kBulkAdcPid = 0x8040;  // 16 A/D channels, bulk pipe 0x86
inline constexpr std::uint32_t kPlainPid = 0x8001;    // 32 digital lines
inline constexpr std::uint32_t kCounterPid = 0x8020;  // 5 counter blocks, 15 counters
inline constexpr std::uint32_t kDacPid = 0x4002;      // D/A stream queued for the worker (pipe 0x02)
inline constexpr std::uint32_t kStreamPid = 0x800C;   // digital stream (pipes 0x86 / 0x02)

// A 16-channel A/D device whose channel 0 counts its own conversions.
inline std::string SequenceAdc() {
  return DeviceJson(kBulkAdcPid, "winusb", {{"analog_in", {{"0", {{"sequence", true}}}}}});
}

// The continuous callback: counts buffers and ends, checks that the samples of channel 0
// count up without a gap, and can sit on a buffer or misbehave as a row asks. The samples
// are read from the bytes as they came: a buffer that ends inside a sample (a device that
// sends packets of an odd size) is continued by the next one.
struct Sink {
  std::mutex m;
  std::uint32_t buffers = 0, oddBuffers = 0, ends = 0, afterEnd = 0;
  std::uint64_t samples = 0, gaps = 0;
  std::uint16_t next = 0;
  bool halfSample = false;  // the last buffer ended after the low byte of a sample
  std::uint8_t lowByte = 0;
  std::atomic<int> napMs{0};
  std::atomic<bool> inCallback{false};
  // Run inside the callback on each data buffer, when set.
  std::function<void()> extra;
  void Reset() {
    std::lock_guard lock(m);
    buffers = oddBuffers = ends = afterEnd = 0;
    samples = gaps = 0;
    next = 0;
    halfSample = false;
    napMs = 0;
    extra = nullptr;
  }
  static Sink& Instance() {
    static Sink s;
    return s;
  }
  static void KAVRIX_CALL Callback(std::uint16_t* pBuf, std::uint32_t size, std::uint32_t flags, std::uint32_t) {
    Sink& s = Instance();
    std::function<void()> extra;
    {
      std::lock_guard lock(s.m);
      if (s.ends) ++s.afterEnd;
      if (flags == 2) ++s.ends;
      else ++s.buffers;
      if (pBuf && size % 2) ++s.oddBuffers;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(pBuf);
      for (std::uint32_t i = 0; pBuf && i < size; ++i) {
        if (!s.halfSample) {
          s.lowByte = bytes[i];
          s.halfSample = true;
          continue;
        }
        s.halfSample = false;
        const auto sample = static_cast<std::uint16_t>(s.lowByte | bytes[i] << 8);
        if (s.samples > 0 && sample != s.next) ++s.gaps;
        s.next = static_cast<std::uint16_t>(sample + 1);
        ++s.samples;
      }
      if (flags != 2) extra = s.extra;
    }
    if (flags != 2 && s.napMs > 0) {
      s.inCallback = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(s.napMs.load()));
      s.inCallback = false;
    }
    if (extra) extra();
  }
  std::uint32_t Buffers() {
    std::lock_guard lock(m);
    return buffers;
  }
  std::uint32_t Ends() {
    std::lock_guard lock(m);
    return ends;
  }
  std::uint64_t Gaps() {
    std::lock_guard lock(m);
    return gaps;
  }
  std::uint32_t OddBuffers() {
    std::lock_guard lock(m);
    return oddBuffers;
  }
};

// A continuous acquisition of channel 0 at 20 kHz, delivering (unless told not to wait
// for that).
inline void StartContinuous(double hz = 20000, bool delivering = true) {
  ASSERT_EQ(ADC_SetScanLimits(0, 0, 0), 0u);
  ASSERT_EQ(ADC_SetOversample(0, 0), 0u);
  ASSERT_EQ(ADC_ADMode(0, 0x04, 0), 0u);
  ASSERT_EQ(ADC_BulkContinuousCallbackStartClocked(0, 2048, 2, 0, &Sink::Callback, &hz), 0u);
  if (delivering) {
    ASSERT_TRUE(WaitUntil([] { return Sink::Instance().Buffers() > 2; })) << "the stream delivers";
  }
}

class FaultTest : public SimTest {
 public:
  // For the rows' own functions, outside the fixture.
  static Json DeviceState(int simId) { return State(simId); }
  static std::size_t Transfers(const std::string& kind) { return Log(kind).size(); }
  static std::vector<Json> LogOf(const std::string& kind) { return Log(kind); }

 protected:
  void SetUp() override {
    Sink::Instance().Reset();
    // A first thread started and joined lets the run-time start its own helpers (a
    // sanitizer's background thread) before the count.
    std::thread([] {}).join();
    // GoogleTest keeps each thread's trace stack in a thread-local value; on Windows the
    // first one a thread uses starts a thread of GoogleTest's that watches for its exit.
    // A row's first trace would start it in the middle of the row.
    { SCOPED_TRACE("the trace stack of this thread exists"); }
    threads_ = CurrentResources().threads;
  }
  // One device at slot 0 (sim id 0), probed, with an empty log.
  void Use(const std::string& device) {
    LoadBench({device});
    std::uint32_t size = 0;
    ASSERT_EQ(GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, nullptr), 0u);  // probe
    ClearLog();
  }
  // Every worker the row started has ended: the process is back to the threads it had
  // before the row.
  void ExpectNoWorkerLeft() {
    EXPECT_TRUE(WaitUntil([&] { return CurrentResources().threads <= threads_; }))
        << CurrentResources().threads << " threads, " << threads_ << " before the row";
  }
  long threads_ = 0;
};

}  // namespace kavrix::test
