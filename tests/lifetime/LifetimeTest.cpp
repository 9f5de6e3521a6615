// The library's lifetime: a program that ends its streams and closes its devices before
// unloading can load and unload the library again and again. This program does not link
// the library; it loads it by path, as an application that binds it at run time does,
// so that every unload really takes it out of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "lifetime/LibraryEntries.h"
#include "support/Platform.h"

namespace kavrix::test {
namespace {

std::atomic<std::uint32_t> g_buffers{0};
std::atomic<std::uint32_t> g_ends{0};

void KX_CALL OnBuffer(std::uint16_t*, std::uint32_t, std::uint32_t flags, std::uint32_t) {
  if (flags == 2) ++g_ends;
  else ++g_buffers;
}

// One life of the library: load, use a device and a stream, end the stream, close the
// device, unload. Fatal failures stop the test (the caller checks HasFatalFailure).
void OneLife(int cycle) {
  SCOPED_TRACE("cycle " + std::to_string(cycle));
  void* lib = LoadSharedLibrary(KAVRIX_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr) << LoaderError();
  struct Unload {
    void* lib;
    ~Unload() { EXPECT_TRUE(UnloadSharedLibrary(lib)) << LoaderError(); }
  } unload{lib};

  auto loadBench = Entry<LoadBenchFn>(lib, "kavrix_sim_load_bench");
  auto reload = Entry<NoArgsFn>(lib, "KAVRIX_ReloadDeviceLinks");
  auto getDevices = Entry<NoArgsFn>(lib, "GetDevices");
  auto scanLimits = Entry<ScanLimitsFn>(lib, "ADC_SetScanLimits");
  auto oversample = Entry<TwoArgsFn>(lib, "ADC_SetOversample");
  auto adMode = Entry<ADModeFn>(lib, "ADC_ADMode");
  auto start = Entry<ContStartFn>(lib, "ADC_BulkContinuousCallbackStart");
  auto end = Entry<ContEndFn>(lib, "ADC_BulkContinuousEnd");
  auto close = Entry<IndexFn>(lib, "KAVRIX_CloseDevice");
  for (void* p : {reinterpret_cast<void*>(loadBench), reinterpret_cast<void*>(reload),
                  reinterpret_cast<void*>(getDevices), reinterpret_cast<void*>(scanLimits),
                  reinterpret_cast<void*>(oversample), reinterpret_cast<void*>(adMode),
                  reinterpret_cast<void*>(start), reinterpret_cast<void*>(end), reinterpret_cast<void*>(close)})
    ASSERT_NE(p, nullptr);

  ASSERT_EQ(loadBench(kBench), 0);
  ASSERT_EQ(reload(), 0u);
  ASSERT_EQ(getDevices(), 1u);
  ASSERT_EQ(scanLimits(0, 0, 0), 0u);
  ASSERT_EQ(oversample(0, 0), 0u);
  ASSERT_EQ(adMode(0, 0x04, 0), 0u);

  g_buffers = 0;
  g_ends = 0;
  ASSERT_EQ(start(0, 512, 4, 0, &OnBuffer), 0u);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_buffers < 4 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::uint32_t status = 99;
  ASSERT_EQ(end(0, &status), 0u);
  EXPECT_GE(g_buffers.load(), 4u) << "the stream delivered data";
  EXPECT_EQ(g_ends.load(), 1u) << "the stream reported its end once";
  EXPECT_EQ(close(0), 0u);
}

TEST(LifetimeTest, LoadsAndUnloadsAHundredTimesWithoutLeaking) {
  ASSERT_FALSE(SharedLibraryLoaded(KAVRIX_LIBRARY_PATH)) << "this program must not link the library";
  constexpr int kWarmUp = 10;
  constexpr int kCycles = 100;
  ResourceCounts settled;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    OneLife(cycle);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(SharedLibraryLoaded(KAVRIX_LIBRARY_PATH)) << "cycle " << cycle << ": still loaded after unloading";
    // The first lives settle what the system and the run-time keep for good (the
    // loader's caches, the allocator's arenas).
    if (cycle == kWarmUp) settled = CurrentResources();
  }
  const ResourceCounts now = CurrentResources();
  EXPECT_EQ(now.threads, settled.threads) << "no thread of the library outlives it";
  EXPECT_EQ(now.handles, settled.handles) << "no file descriptor or handle outlives it";
  // Each life creates a device table, a simulated bench with its transfer log and a
  // stream's buffers: tens of kilobytes, so a leak of any of them is far above the bound.
#ifdef _WIN32
  // The Windows DLL carries its own thread library, which keeps about 1.3 KB for every
  // thread the DLL ever started and gives none of it back at unload (a DLL that only
  // starts and joins one std::thread shows the same): a few kilobytes per life.
  constexpr long long kBound = (kCycles - kWarmUp) * 8 * 1024;
#else
  constexpr long long kBound = 64 * 1024;
#endif
  EXPECT_LT(now.memory - settled.memory, kBound)
      << "memory in use grew from " << settled.memory << " to " << now.memory << " bytes";
}

}  // namespace
}  // namespace kavrix::test
