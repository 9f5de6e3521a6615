// One vendor request on each driver path, against a simulated device that answers at
// once: the exported function, and the simulated host's call that carries the same
// request alone. Their difference is the library's own share of a request; the
// allocation counters show what each path allocates per call.
#include <array>
#include <cstring>

#include "BenchSupport.h"
#include "core/Transport.h"
#include "kavrix/kavrix.h"
#include "platform/Platform.h"

namespace {

using kavrix::bench::AllocationCount;
using kavrix::bench::Latencies;

enum Path : std::int64_t { kWinUsb = 0, kLegacy = 1 };

// A device with digital I/O (4 bytes) and counters, at slot 0, probed.
bool RequestBench(benchmark::State& state) {
  const char* driver = state.range(0) == kWinUsb ? "winusb" : "legacy";
  state.SetLabel(driver);
  if (!kavrix::bench::LoadBench(state, std::string("{\"pid\": \"0x8001\", \"driver\": \"") + driver + "\"}"))
    return false;
  std::uint8_t probe[4];
  std::uint32_t size = sizeof probe;
  if (GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, probe) != 0) {
    state.SkipWithError("the device does not answer");
    return false;
  }
  return true;
}

// Times every call; reports p50, p99 and the heap allocations per call.
template <typename Call>
void Timed(benchmark::State& state, Call&& call) {
  Latencies latencies;
  const std::uint64_t before = AllocationCount();
  for (auto _ : state) {
    const auto t0 = Latencies::Clock::now();
    const bool ok = call();
    latencies.Add(Latencies::Clock::now() - t0);
    if (!ok) {
      state.SkipWithError("the request failed");
      return;
    }
  }
  const std::uint64_t allocations = AllocationCount() - before;
  latencies.Report(state);
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// The request as the simulated host receives it, without the library: a WinUSB control
// transfer, or the legacy driver's request buffer (header and data) built once.
struct HostRequest {
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t length;
};

void HostOnly(benchmark::State& state, HostRequest r) {
  if (!RequestBench(state)) return;
  using namespace kavrix;
  const platform::Handle h = GetThreadHandle(0);
  std::array<std::uint8_t, platform::kRequestHeaderSize + 64> buf{};
  std::uint32_t done = 0;
  if (state.range(0) == kWinUsb) {
    const platform::SetupPacket setup{0xC0, r.request, r.value, 0, r.length};
    Timed(state, [&] { return platform::Host().WinUsbControlTransfer(h, setup, buf.data(), r.length, &done); });
  } else {
    const auto size = static_cast<std::uint32_t>(platform::kRequestHeaderSize + r.length);
    Timed(state, [&] {
      platform::BuildRequestHeader(buf.data(), 0xC0, r.request, r.value, 0, r.length, 0, platform::kRequestHeaderSize,
                                   r.length);
      return platform::Host().DeviceIoControl(h, platform::kIoctlControlTransfer, buf.data(), size, buf.data(), size,
                                              &done);
    });
  }
}

void BM_GenericVendorRead(benchmark::State& state) {
  if (!RequestBench(state)) return;
  std::uint8_t data[4];
  Timed(state, [&] {
    std::uint32_t size = sizeof data;
    return GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, data) == 0;
  });
}
void BM_HostGenericVendorRead(benchmark::State& state) { HostOnly(state, {0xA2, 0x1E00, 4}); }

void BM_DIO_ReadAll(benchmark::State& state) {
  if (!RequestBench(state)) return;
  std::uint8_t data[4];
  Timed(state, [&] { return DIO_ReadAll(0, data) == 0; });
}
void BM_HostDIO_ReadAll(benchmark::State& state) { HostOnly(state, {0x11, 0, 4}); }

void BM_CTR_8254Read(benchmark::State& state) {
  if (!RequestBench(state)) return;
  std::uint16_t value = 0;
  Timed(state, [&] { return CTR_8254Read(0, 0, 1, &value) == 0; });
}
// Counter 1 of the flat numbering: block 0, control byte 1.
void BM_HostCTR_8254Read(benchmark::State& state) { HostOnly(state, {0x20, 0x0100, 2}); }

BENCHMARK(BM_GenericVendorRead)->Arg(kWinUsb)->Arg(kLegacy);
BENCHMARK(BM_HostGenericVendorRead)->Arg(kWinUsb)->Arg(kLegacy);
BENCHMARK(BM_DIO_ReadAll)->Arg(kWinUsb)->Arg(kLegacy);
BENCHMARK(BM_HostDIO_ReadAll)->Arg(kWinUsb)->Arg(kLegacy);
BENCHMARK(BM_CTR_8254Read)->Arg(kWinUsb)->Arg(kLegacy);
BENCHMARK(BM_HostCTR_8254Read)->Arg(kWinUsb)->Arg(kLegacy);

}  // namespace
