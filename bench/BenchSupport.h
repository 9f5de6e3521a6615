// What the benchmarks share: a bench loaded into the simulator, the program's heap
// allocation count, and latencies collected per call for their percentiles.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kavrix::bench {

// Heap allocations made by the whole program so far (operator new is replaced).
std::uint64_t AllocationCount();

// Replaces the simulator's bench with these device objects (JSON), finds them, and
// turns the transfer log off: a log line per request is not what is measured.
// False (and the benchmark skipped with the simulator's message) when it fails.
bool LoadBench(benchmark::State& state, const std::string& devices);

// A 16-channel bulk A/D device at slot 0 converting as fast as the host reads (instant
// mode); channel 0 counts its conversions. The scan is channel 0 alone, one sample.
bool LoadInstantAdc(benchmark::State& state);

// Latencies of single calls, kept in room reserved up front so that recording one
// allocates nothing. Beyond the room the oldest are overwritten.
class Latencies {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Latencies(std::size_t room = 1 << 16) : ns_(room) {}
  void Add(Clock::duration d) {
    ns_[count_ % ns_.size()] = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    ++count_;
  }
  // The p-th percentile (0..100) of what was recorded, in ns; 0 when nothing was.
  double Percentile(double p) const;
  // Sets counters "<name>_p50_ns" and "<name>_p99_ns" (or "p50_ns", "p99_ns").
  void Report(benchmark::State& state, const std::string& name = "") const;

 private:
  std::vector<double> ns_;
  std::size_t count_ = 0;
};

}  // namespace kavrix::bench
