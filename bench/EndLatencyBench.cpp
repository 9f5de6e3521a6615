// How long an end, close or abort takes to return while its stream runs: each iteration
// starts a stream, lets it move data, and times the one call that ends it. p50 and p99
// over a fixed number of iterations are the figures; the iteration time is the call's.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "kavrix/kavrix.h"

namespace {

using kavrix::bench::Latencies;

double Seconds(Latencies::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `start` begins a stream (false: failed); `end` ends it and answers its code.
void TimeEnds(benchmark::State& state, const std::function<bool()>& start, const std::function<std::uint32_t()>& end) {
  Latencies latencies(4096);
  for (auto _ : state) {
    if (!start()) return state.SkipWithError("the stream did not start");
    const auto t0 = Latencies::Clock::now();
    const std::uint32_t r = end();
    const auto d = Latencies::Clock::now() - t0;
    if (r) return state.SkipWithError("the end failed");
    latencies.Add(d);
    state.SetIterationTime(Seconds(d));
  }
  latencies.Report(state);
}

using kavrix::bench::LoadInstantAdc;

std::atomic<std::uint32_t> g_calls{0};
void KAVRIX_CALL Count(std::uint16_t*, std::uint32_t, std::uint32_t, std::uint32_t) { g_calls.fetch_add(1); }

// Waits (bounded) until `done` holds.
template <typename P>
bool WaitUntil(P done) {
  const auto until = Latencies::Clock::now() + std::chrono::seconds(5);
  while (!done())
    if (Latencies::Clock::now() > until) return false;
    else std::this_thread::yield();
  return true;
}

std::uint32_t g_pool = 0, g_queued = 0;

void BM_ADC_BulkContinuousEnd(benchmark::State& state) {
  if (!LoadInstantAdc(state)) return;
  g_pool = g_queued = 0;
  TimeEnds(
      state,
      [] {
        g_calls = 0;
        return ADC_BulkContinuousCallbackStart(0, 65536, 4, 0, &Count) == 0 && WaitUntil([] { return g_calls > 8; });
      },
      [] {
        std::uint32_t blanks = 0, accessing = 0, queued = 0;
        ADC_BulkContinuousDebug(0, &blanks, &accessing, &queued);
        g_pool = std::max<std::uint32_t>(g_pool, blanks + accessing + queued);
        g_queued = std::max(g_queued, queued);
        return ADC_BulkContinuousEnd(0, nullptr);
      });
  // The buffer pool behind the callback: the end delivers every queued buffer first.
  state.counters["most_buffers"] = g_pool;
  state.counters["most_queued"] = g_queued;
}
BENCHMARK(BM_ADC_BulkContinuousEnd)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ADC_BulkAbort(benchmark::State& state) {
  if (!LoadInstantAdc(state)) return;
  std::vector<std::uint8_t> buf(64 << 20);
  // An aborted worker ends after the call has returned; the next start waits for it.
  const auto ended = [] {
    std::uint32_t left = 1;
    return WaitUntil([&] { return ADC_BulkPoll(0, &left) != 0 || left == 0; });
  };
  TimeEnds(
      state,
      [&] {
        std::uint32_t left = 0;
        return ended() && ADC_BulkAcquire(0, static_cast<std::uint32_t>(buf.size()), buf.data()) == 0 &&
               WaitUntil([&] { return ADC_BulkPoll(0, &left) != 0 || left < buf.size(); });
      },
      [] { return ADC_BulkAbort(0); });
  ended();
}
BENCHMARK(BM_ADC_BulkAbort)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The queued D/A board: frames queued for its worker, the output clock running.
void BM_DACOutputClose(benchmark::State& state) {
  if (!kavrix::bench::LoadBench(state, R"({"pid": "0x4002", "driver": "winusb"})")) return;
  std::vector<std::uint16_t> frame(6400);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>(i & 0xFFF);
  const auto frames = static_cast<int>(state.range(0));
  TimeEnds(
      state,
      [&] {
        double hz = 1e6;
        if (DACOutputOpen(0, &hz)) return false;
        for (int i = 0; i < frames; ++i)
          if (DACOutputFrame(0, static_cast<std::uint32_t>(frame.size()), frame.data())) return false;
        return true;
      },
      [] { return DACOutputClose(0, 0); });
}
BENCHMARK(BM_DACOutputClose)->Arg(4)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DIO_StreamClose(benchmark::State& state) {
  if (!kavrix::bench::LoadBench(state, R"({"pid": "0x800C", "driver": "winusb"})")) return;
  std::vector<std::uint16_t> frame(1 << 16);
  TimeEnds(
      state,
      [&] {
        double readHz = 0, writeHz = 0;
        std::uint32_t bytes = 0;
        return DIO_StreamOpen(0, 1) == 0 && DIO_StreamSetClocks(0, &readHz, &writeHz) == 0 &&
               DIO_StreamFrame(0, static_cast<std::uint32_t>(frame.size()), frame.data(), &bytes) == 0;
      },
      [] { return DIO_StreamClose(0); });
}
BENCHMARK(BM_DIO_StreamClose)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
