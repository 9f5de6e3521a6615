// The machine's own memory bandwidth, measured in the same run as the pipelines: a
// pipeline's throughput is judged against it (these machines are shared and noisy).
#include <cstring>
#include <vector>

#include "BenchSupport.h"

namespace {

// A memcpy of 1 MiB (the size a bulk read moves, in cache) and of 64 MiB (beyond the
// last-level cache, as a stream's data is: the pipelines are judged against this one).
void BM_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<char> from(n, 1), to(n, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime();

}  // namespace
