// Continuous acquisition with a callback: channels 0 to 3 of the first bulk A/D device,
// 10,000 scans per second paced by the counters (a scan converts each channel once here:
// 40,000 samples per second), counted as they arrive, until 50,000 samples have come.
//
// Build: c++ -std=c++17 continuous_callback.cpp $(pkg-config --cflags --libs kavrix)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "kavrix/kavrix.h"

namespace {

struct Received {
  std::mutex m;
  std::condition_variable changed;
  std::uint64_t samples = 0;
  std::uint32_t buffers = 0;
  std::uint32_t grown = 0;  // buffers added to the pool: the callback had fallen behind
  bool ended = false;
};
Received received;

// Runs on the library's buffer thread, once per buffer, in order. The buffer is reused
// after the return: copy what you keep. Never call ADC_BulkContinuousEnd from here.
void KAVRIX_CALL OnBuffer(std::uint16_t* /*samples*/, std::uint32_t bytes, std::uint32_t flags, std::uint32_t /*context*/) {
  std::lock_guard lock(received.m);
  if (flags & 2) {
    received.ended = true;  // the last call: the stream has ended
  } else {
    received.samples += bytes / 2;
    ++received.buffers;
    if (flags & 4) ++received.grown;
  }
  received.changed.notify_all();
}

std::uint32_t FirstBulkAnalogDevice() {
  const std::uint32_t mask = GetDevices();
  for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
    std::uint8_t block[64];
    std::uint32_t size = sizeof block;
    if ((mask & (1u << i)) && ADC_GetConfig(i, block, &size) == 0 && size >= 20) return i;
  }
  return MAX_DEVICES;
}

}  // namespace

int main() {
  const std::uint32_t dev = FirstBulkAnalogDevice();
  if (dev == MAX_DEVICES) {
    std::printf("no device with bulk analog input\n");
    return 3;
  }
  // The rate is of scans: each converts every channel of the scan range 1 + oversample
  // times, so the samples per second are the rate x channels x conversions.
  constexpr std::uint32_t kChannels = 4, kConversions = 1;
  if (std::uint32_t e = ADC_SetScanLimits(dev, 0, kChannels - 1)) {
    std::fprintf(stderr, "ADC_SetScanLimits failed: error %u\n", e);
    return 1;
  }
  if (std::uint32_t e = ADC_SetOversample(dev, kConversions - 1)) {
    std::fprintf(stderr, "ADC_SetOversample failed: error %u\n", e);
    return 1;
  }
  double hz = 10000.0;  // scans per second
  if (std::uint32_t e = ADC_BulkContinuousCallbackStartClocked(dev, 8192, 4, 0, OnBuffer, &hz)) {
    std::fprintf(stderr, "ADC_BulkContinuousCallbackStartClocked failed: error %u\n", e);
    return 1;
  }
  std::printf("device %u: acquiring at %.1f scans/s (%.0f samples/s: %u channels, %u conversion each)\n", dev, hz,
              hz * kChannels * kConversions, kChannels, kConversions);
  {
    std::unique_lock lock(received.m);
    received.changed.wait_for(lock, std::chrono::seconds(20), [] { return received.samples >= 50000 || received.ended; });
  }
  std::uint32_t status = 0;
  if (std::uint32_t e = ADC_BulkContinuousEnd(dev, &status)) {
    std::fprintf(stderr, "ADC_BulkContinuousEnd failed: error %u\n", e);
    return 1;
  }
  std::lock_guard lock(received.m);
  std::printf("received %llu samples in %u buffers (%u added to the pool); stream ended: %s; transfer status %u\n",
              static_cast<unsigned long long>(received.samples), received.buffers, received.grown,
              received.ended ? "yes" : "no", status);
  return status == 0 && received.samples >= 50000 ? 0 : 1;
}
