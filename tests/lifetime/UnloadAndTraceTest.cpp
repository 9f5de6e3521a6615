// Two things only a program that loads the library itself can see: an unload that meets a
// stream stuck on a pipe that never answers, and the trace the library writes from the
// moment it loads (KAVRIX_TRACE is read then).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lifetime/LibraryEntries.h"
#include "support/Platform.h"

namespace kavrix::test::unload_and_trace {
namespace {

using namespace std::chrono_literals;

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

std::atomic<std::uint32_t> g_buffers{0}, g_ends{0}, g_afterEnd{0}, g_callbackThread{0};

void KX_CALL OnBuffer(std::uint16_t*, std::uint32_t, std::uint32_t flags, std::uint32_t) {
  g_callbackThread = ThreadId();
  if (g_ends > 0) ++g_afterEnd;
  if (flags == 2) ++g_ends;
  else ++g_buffers;
}

// A stream left running on a pipe that never answers: the unload ends it at once, the
// application still hears the stream's end, last, and the thread that called it back
// does not outlive the library (on Windows it ends just after the unload, which cannot
// wait for a thread's end under the loader lock).
TEST(UnloadTest, EndsAStreamWhoseReadNeverAnswers) {
  void* lib = LoadSharedLibrary(KAVRIX_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr) << LoaderError();
  auto loadBench = Entry<LoadBenchFn>(lib, "kavrix_sim_load_bench");
  auto fail = Entry<FailFn>(lib, "kavrix_sim_fail");
  auto reload = Entry<NoArgsFn>(lib, "KAVRIX_ReloadDeviceLinks");
  auto scanLimits = Entry<ScanLimitsFn>(lib, "ADC_SetScanLimits");
  auto adMode = Entry<ADModeFn>(lib, "ADC_ADMode");
  auto start = Entry<ContStartFn>(lib, "ADC_BulkContinuousCallbackStart");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(loadBench(kBench), 0);
  ASSERT_EQ(reload(), 0u);
  ASSERT_EQ(scanLimits(0, 0, 0), 0u);
  ASSERT_EQ(adMode(0, 0x04, 0), 0u);
  ASSERT_EQ(fail(0, R"({"hang": 1})"), 0);
  g_buffers = g_ends = g_afterEnd = g_callbackThread = 0;
  ASSERT_EQ(start(0, 512, 4, 0, &OnBuffer), 0u);
  std::this_thread::sleep_for(200ms);  // the first read is now waiting on the pipe

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(UnloadSharedLibrary(lib)) << LoaderError();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LE(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(g_ends.load(), 1u) << "the stream's end was told once";
  EXPECT_EQ(g_afterEnd.load(), 0u) << "a buffer came after the end call";
  EXPECT_FALSE(SharedLibraryLoaded(KAVRIX_LIBRARY_PATH)) << "the unload took the library out of the process";
  ASSERT_NE(g_callbackThread.load(), 0u);
  EXPECT_TRUE(ThreadEnded(g_callbackThread, 5000)) << "the stream's worker outlived the library";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// Every line without its sequence number: the trace and the log count from different starts.
std::vector<nlohmann::json> WithoutSeq(const std::vector<std::string>& lines) {
  std::vector<nlohmann::json> out;
  for (const auto& l : lines) {
    auto j = nlohmann::json::parse(l);
    EXPECT_TRUE(j.contains("seq")) << l;
    j.erase("seq");
    out.push_back(j);
  }
  return out;
}

// The same calls give the same lines in the library's trace as in the simulator's own
// transfer log: control transfers both ways, a failed one and bulk reads.
TEST(TraceTest, WritesTheLinesOfTheSimulatorsLog) {
  const std::string path = ::testing::TempDir() + "kavrix_trace_" + std::to_string(ProcessId()) + ".jsonl";
  std::remove(path.c_str());
  SetVariable("KAVRIX_TRACE", path.c_str());
  void* lib = LoadSharedLibrary(KAVRIX_LIBRARY_PATH);
  SetVariable("KAVRIX_TRACE", nullptr);
  ASSERT_NE(lib, nullptr) << LoaderError();
  auto loadBench = Entry<LoadBenchFn>(lib, "kavrix_sim_load_bench");
  auto fail = Entry<FailFn>(lib, "kavrix_sim_fail");
  auto log = Entry<LogFn>(lib, "kavrix_sim_log");
  auto logClear = Entry<LogClearFn>(lib, "kavrix_sim_log_clear");
  auto reload = Entry<NoArgsFn>(lib, "KAVRIX_ReloadDeviceLinks");
  auto read = Entry<VendorReadFn>(lib, "GenericVendorRead");
  auto write = Entry<VendorWriteFn>(lib, "GenericVendorWrite");
  auto acquire = Entry<BulkAcquireFn>(lib, "ADC_BulkAcquire");
  auto poll = Entry<BulkPollFn>(lib, "ADC_BulkPoll");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(loadBench(kBench), 0);
  ASSERT_EQ(reload(), 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(read(0, 0xA2, 0x1E00, 0, &size, nullptr), 0u);  // the device's first use: it is probed

  std::string before;
  {
    std::ifstream in(path, std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  logClear();
  const std::uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(write(0, 0xA2, 0x1E00, 0, sizeof bytes, bytes), 0u);
  std::uint8_t back[8] = {};
  size = sizeof back;
  EXPECT_EQ(read(0, 0xA2, 0x1E00, 0, &size, back), 0u);
  ASSERT_EQ(fail(0, R"({"transfers": 1, "error": 31})"), 0);
  size = sizeof back;
  EXPECT_EQ(read(0, 0xA2, 0x1E00, 0, &size, back), 31u);
  std::vector<std::uint16_t> samples(1024);
  ASSERT_EQ(acquire(0, 2048, samples.data()), 0u);
  std::uint32_t left = 1;
  for (int i = 0; i < 5000 && left != 0; ++i) {
    ASSERT_EQ(poll(0, &left), 0u);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(left, 0u);
  std::this_thread::sleep_for(50ms);  // the worker's stop request, after its last read
  std::string simLog(log(nullptr, 0), '\0');
  log(simLog.data(), simLog.size());
  simLog.resize(simLog.find('\0'));
  EXPECT_TRUE(UnloadSharedLibrary(lib)) << LoaderError();

  std::string all;
  {
    std::ifstream in(path, std::ios::binary);
    all.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(path.c_str());
  ASSERT_GE(all.size(), before.size());
  ASSERT_EQ(all.compare(0, before.size(), before), 0) << "the trace was rewritten, not appended to";
  const auto traced = WithoutSeq(Lines(all.substr(before.size())));
  const auto logged = WithoutSeq(Lines(simLog));
  ASSERT_GE(logged.size(), 6u) << simLog;
  EXPECT_EQ(traced, logged);
}

// A trace file that cannot be opened gives no trace, and the library still works.
TEST(TraceTest, AFileThatCannotBeOpenedGivesNoTrace) {
  const std::string path = ::testing::TempDir() + "no_such_folder_kavrix/trace.jsonl";
  SetVariable("KAVRIX_TRACE", path.c_str());
  void* lib = LoadSharedLibrary(KAVRIX_LIBRARY_PATH);
  SetVariable("KAVRIX_TRACE", nullptr);
  ASSERT_NE(lib, nullptr) << LoaderError();
  auto loadBench = Entry<LoadBenchFn>(lib, "kavrix_sim_load_bench");
  auto reload = Entry<NoArgsFn>(lib, "KAVRIX_ReloadDeviceLinks");
  auto read = Entry<VendorReadFn>(lib, "GenericVendorRead");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(loadBench(kBench), 0);
  ASSERT_EQ(reload(), 0u);
  std::uint8_t back[8] = {};
  std::uint32_t size = sizeof back;
  EXPECT_EQ(read(0, 0xA2, 0x1E00, 0, &size, back), 0u);
  EXPECT_TRUE(UnloadSharedLibrary(lib)) << LoaderError();
  std::ifstream in(path);
  EXPECT_FALSE(in.good());
}

}  // namespace
}  // namespace kavrix::test::unload_and_trace
