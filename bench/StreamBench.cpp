// The streaming pipelines on devices in the simulator's instant mode, in bytes of
// samples or points moved per second of wall-clock time (workers run beside the
// caller): bulk acquisition, continuous callback delivery, ring read-back in volts, D/A
// streaming and digital streaming.
#include <atomic>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/Transport.h"
#include "kavrix/kavrix.h"
#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

using kavrix::bench::LoadInstantAdc;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_BulkAcquire(benchmark::State& state) {
  if (!LoadInstantAdc(state)) return;
  const auto bytes = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> buf(bytes);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (ADC_BulkAcquire(0, bytes, buf.data())) return state.SkipWithError("ADC_BulkAcquire failed");
    for (std::uint32_t left = bytes; left != 0;) {
      if (ADC_BulkPoll(0, &left)) return state.SkipWithError("ADC_BulkPoll failed");
      std::this_thread::yield();
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_BulkAcquire)->Arg(32 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Continuous acquisition: the library's workers deliver buffers to the callback.
std::atomic<std::uint64_t> g_delivered{0};
void KAVRIX_CALL CountBytes(std::uint16_t*, std::uint32_t BufSize, std::uint32_t, std::uint32_t) {
  g_delivered.fetch_add(BufSize, std::memory_order_relaxed);
}

// Delivers at least state.range(0) bytes in buffers of `bufBytes`, from the start (its
// threads and first buffers made, the device started) to the last callback counted.
void ContinuousCallback(benchmark::State& state, std::uint32_t bufBytes) {
  if (!LoadInstantAdc(state)) return;
  const auto target = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t moved = 0;
  for (auto _ : state) {
    g_delivered = 0;
    const auto t0 = Clock::now();
    if (ADC_BulkContinuousCallbackStart(0, bufBytes, 4, 0, &CountBytes))
      return state.SkipWithError("ADC_BulkContinuousCallbackStart failed");
    while (g_delivered.load(std::memory_order_relaxed) < target) std::this_thread::yield();
    const auto t1 = Clock::now();
    moved += g_delivered.load();
    ADC_BulkContinuousEnd(0, nullptr);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}

void BM_ContinuousCallback(benchmark::State& state) { ContinuousCallback(state, 64 << 10); }
BENCHMARK(BM_ContinuousCallback)->Arg(64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with large buffers: the cost that comes with each buffer (its hand-over to
// the callback's thread, the read's set-up) weighs 16 times less.
void BM_ContinuousCallback1MiB(benchmark::State& state) { ContinuousCallback(state, 1 << 20); }
BENCHMARK(BM_ContinuousCallback1MiB)->Arg(64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ring: ADC_ReadData reads scans back as volts. Bytes are the samples' 16-bit counts,
// as they came over the bus; reads the writer lapped (the ring is lossy by design when
// the reader falls behind) move nothing and are counted apart.
void BM_RingReadData(benchmark::State& state) {
  if (!LoadInstantAdc(state)) return;
  if (ADC_BulkContinuousRingStart(0, 1 << 22, 0)) return state.SkipWithError("ADC_BulkContinuousRingStart failed");
  std::vector<std::uint8_t> block(20, 0);
  block[17] = 0x04;  // scan mode, channel 0 alone, no oversampling
  const auto scans = static_cast<std::uint32_t>(state.range(0));
  std::vector<double> volts(scans);
  std::uint64_t moved = 0, lapped = 0;
  for (auto _ : state) {
    std::uint32_t n = scans;
    const std::uint32_t r = ADC_ReadData(0, block.data(), &n, volts.data(), 1.0);
    if (r == ERROR_BUFFER_OVERFLOW) ++lapped;
    else if (r) {
      ADC_BulkContinuousEnd(0, nullptr);
      return state.SkipWithError(("ADC_ReadData failed with " + std::to_string(r)).c_str());
    }
    moved += 2ull * n;
  }
  ADC_BulkContinuousEnd(0, nullptr);
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
  state.SetItemsProcessed(static_cast<std::int64_t>(moved / 2));  // samples, each converted to volts
  state.counters["lapped_reads"] = static_cast<double>(lapped);
}
// In wall-clock time as a pipeline; in the reading thread's CPU time for the cost of the
// read-back itself per sample (copy, conversion to volts, the caller's copy), without
// the waits for the writer.
BENCHMARK(BM_RingReadData)->Arg(1 << 18)->UseRealTime();
BENCHMARK(BM_RingReadData)->Arg(1 << 18);

// The digital-stream board: its D/A output and its digital stream, unclocked, so that
// the device takes and gives points as fast as the host moves them.
bool StreamBoard(benchmark::State& state) {
  return kavrix::bench::LoadBench(state, R"({"pid": "0x800C", "driver": "winusb"})");
}

// The D/A stream of this board is its digital stream: DACOutputOpen programs the write
// clock, and DIO_StreamSetClocks then switches it off (0 Hz), so that the output plays
// every point as it comes, whatever the time it took to come.
bool OpenUnclockedDac(benchmark::State& state) {
  double hz = 1e6, readHz = 0, writeHz = 0;
  if (DACOutputOpen(0, &hz)) return state.SkipWithError("DACOutputOpen failed"), false;
  if (DIO_StreamSetClocks(0, &readHz, &writeHz)) return state.SkipWithError("DIO_StreamSetClocks failed"), false;
  return true;
}

void BM_DacStream(benchmark::State& state) {
  if (!StreamBoard(state) || !OpenUnclockedDac(state)) return;
  const auto points = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint16_t> frame(points);
  for (std::uint32_t i = 0; i < points; ++i) frame[i] = static_cast<std::uint16_t>(i & 0xFFF);
  for (auto _ : state)
    if (DACOutputFrame(0, points, frame.data())) return state.SkipWithError("DACOutputFrame failed");
  DACOutputClose(0, 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * points * 2);
}
BENCHMARK(BM_DacStream)->Arg(1 << 20)->UseRealTime();

void BM_DioStream(benchmark::State& state) {
  if (!StreamBoard(state)) return;
  const bool read = state.range(0) != 0;
  state.SetLabel(read ? "read" : "write");
  if (DIO_StreamOpen(0, read ? 1 : 0)) return state.SkipWithError("DIO_StreamOpen failed");
  double readHz = 0, writeHz = 0;
  if (DIO_StreamSetClocks(0, &readHz, &writeHz)) return state.SkipWithError("DIO_StreamSetClocks failed");
  const auto points = static_cast<std::uint32_t>(state.range(1));
  std::vector<std::uint16_t> frame(points, 0x5A5A);
  for (auto _ : state) {
    std::uint32_t bytes = 0;
    if (DIO_StreamFrame(0, points, frame.data(), &bytes) || bytes != 2 * points)
      return state.SkipWithError("DIO_StreamFrame failed");
  }
  DIO_StreamClose(0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * points * 2);
}
BENCHMARK(BM_DioStream)->Args({1, 1 << 20})->Args({0, 1 << 20})->UseRealTime();

// The simulated device alone: the host's pipe calls with the blocks DIO_StreamFrame
// sends, without the library; with the D/A stream open (dac = 1) the board's output
// plays the words too, as it does under DACOutputFrame.
bool HostPipeBlocks(benchmark::State& state, bool read, std::uint32_t bytes) {
  using namespace kavrix;
  const platform::Handle h = GetThreadHandle(0);
  const std::uint32_t block = 2 * DeviceTable[0].StreamingBlockSize;
  std::vector<std::uint8_t> frame(bytes, 0x5A);
  for (auto _ : state) {
    for (std::uint32_t at = 0; at < bytes;) {
      std::uint32_t moved = 0;
      const std::uint32_t n = std::min(block, bytes - at);
      const bool ok = read ? platform::Host().WinUsbReadPipe(h, 0x86, frame.data() + at, n, &moved)
                           : platform::Host().WinUsbWritePipe(h, 0x02, frame.data() + at, n, &moved);
      if (!ok || moved != n) return state.SkipWithError("the pipe call failed"), false;
      at += n;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  return true;
}

void BM_HostDioStream(benchmark::State& state) {
  if (!StreamBoard(state)) return;
  const bool read = state.range(0) != 0;
  state.SetLabel(read ? "read" : "write");
  double readHz = 0, writeHz = 0;
  if (DIO_StreamOpen(0, read ? 1 : 0) || DIO_StreamSetClocks(0, &readHz, &writeHz))
    return state.SkipWithError("the stream did not open");
  HostPipeBlocks(state, read, static_cast<std::uint32_t>(2 * state.range(1)));
  DIO_StreamClose(0);
}
BENCHMARK(BM_HostDioStream)->Args({1, 1 << 20})->Args({0, 1 << 20})->UseRealTime();

void BM_HostDacStream(benchmark::State& state) {
  if (!StreamBoard(state) || !OpenUnclockedDac(state)) return;
  HostPipeBlocks(state, false, static_cast<std::uint32_t>(2 * state.range(0)));
  DACOutputClose(0, 0);
}
BENCHMARK(BM_HostDacStream)->Arg(1 << 20)->UseRealTime();

}  // namespace
