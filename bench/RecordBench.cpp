// The HDF5 recording writer's throughput for counts, judged beside memcpy
// (ReferenceBench.cpp) and USB 2.0 high speed (53.248 MB/s): a recording must keep up
// with the fastest stream a device can send, with room to spare (target: 10x USB 2.0).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kavrix/record.h"

namespace {

// 16 channels, blocks of state.range(0) bytes of counts appended one after another to
// one recording, flushed on the writer's own interval; the file is in the temporary
// folder (page cache, as a recording's writes are until the system writes them out).
void BM_RecordHdf5Counts(benchmark::State& state) {
  constexpr std::uint32_t kChannels = 16;
  const std::uint64_t scans = static_cast<std::uint64_t>(state.range(0)) / (2 * kChannels);
  std::vector<std::uint16_t> block(scans * kChannels);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint16_t>(i * 7);
  std::vector<kavrix_rec_channel> channels(kChannels, kavrix_rec_channel{nullptr, 1, 20.0 / 65536, -10.0});
  kavrix_rec_desc desc{KAVRIX_REC_ANALOG, kChannels, channels.data(), 1e6, 0x8001, 1, ":AUTO:", 1.7e9, 1e-3};
  const std::string path = "/tmp/kavrix_bench_record_" + std::to_string(::getpid()) + ".h5";
  kavrix_recording* rec = nullptr;
  if (kavrix_rec_open(path.c_str(), &desc, nullptr, &rec) != 0) {
    state.SkipWithError(kavrix_rec_last_message());
    return;
  }
  std::uint64_t next = 0;
  for (auto _ : state) {
    if (kavrix_rec_append(rec, next, block.data(), scans) != 0) {
      state.SkipWithError(kavrix_rec_last_message());
      break;
    }
    next += scans;
  }
  kavrix_rec_close(rec);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.counters["usb2_hs_MBps"] = 53.248;
}
BENCHMARK(BM_RecordHdf5Counts)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

}  // namespace
