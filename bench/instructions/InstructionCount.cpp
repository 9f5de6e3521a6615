// Runs one hot path a given number of times for a count of the instructions it takes
// (valgrind's callgrind) or the system calls it makes (strace): `kavrix_instructions
// <case> <n>`. The operations run between a zeroing of the counters and a dump of them,
// so that a count covers only them (every thread's work meanwhile, the simulated device's
// included); two runs with different n give the cost of one operation without the
// start-up's. Outside valgrind the counter requests do nothing.
#include <valgrind/callgrind.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analog_in/Volts.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace {

bool Load(const std::string& devices) {
  const std::string text = "{\"winusb\": true, \"devices\": [" + devices + "]}";
  if (kavrix_sim_load_bench(text.c_str()) != 0) {
    std::fprintf(stderr, "bench: %s\n", kavrix_sim_last_error());
    return false;
  }
  if (KAVRIX_ReloadDeviceLinks() != 0) return false;
  kavrix_sim_log_enable(0);
  kavrix_sim_log_clear();
  return true;
}

// The measured region: every thread's instructions from here to Stop().
void Begin() { CALLGRIND_ZERO_STATS; }
void Stop() { CALLGRIND_DUMP_STATS_AT("measured"); }

bool Fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  return false;
}

// A vendor request on each driver path: n reads of the digital inputs' 4 bytes.
bool VendorRead(const char* driver, long n) {
  if (!Load(std::string("{\"pid\": \"0x8001\", \"driver\": \"") + driver + "\"}")) return false;
  std::uint8_t data[4];
  std::uint32_t size = sizeof data;
  if (GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, data)) return Fail("the first request");
  Begin();
  for (long i = 0; i < n; ++i) {
    size = sizeof data;
    if (GenericVendorRead(0, 0xA2, 0x1E00, 0, &size, data)) return Fail("GenericVendorRead");
  }
  Stop();
  std::printf("units %ld\n", n);
  return true;
}

bool ReadAll(long n) {
  if (!Load(R"({"pid": "0x8001", "driver": "winusb"})")) return false;
  std::uint8_t data[4];
  if (DIO_ReadAll(0, data)) return Fail("the first DIO_ReadAll");
  Begin();
  for (long i = 0; i < n; ++i)
    if (DIO_ReadAll(0, data)) return Fail("DIO_ReadAll");
  Stop();
  std::printf("units %ld\n", n);
  return true;
}

// n samples over 16 channels of their own ranges, as the scans and the ring read-back
// convert them (one rule per channel, built once per read).
bool Volts(long n) {
  std::uint8_t block[20] = {};
  for (std::uint32_t c = 0; c < 16; ++c) block[c] = static_cast<std::uint8_t>(c & 0x07);
  std::vector<std::uint16_t> counts(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) counts[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 7919);
  std::vector<double> volts(counts.size());
  Begin();
  std::uint8_t ranges[16];
  for (std::uint32_t c = 0; c < 16; ++c) ranges[c] = kavrix::ChannelRangeCode(block, c, 0);
  const kavrix::ChannelVolts rule(ranges, 16);
  rule.Convert(counts.data(), counts.size(), volts.data());
  Stop();
  std::printf("units %ld\n", n);
  return volts[counts.size() / 2] > -100.0;
}

// A 16-channel bulk A/D converting as fast as the host reads; `sequence`: channel 0
// counts its conversions and the scan is that channel alone, else the scan runs over
// the 16 inputs with the simulator's default signals.
bool InstantAdc(bool sequence) {
  const char* bench = sequence ? R"({"pid": "0x8040", "driver": "winusb",
                                    "analog_in": {"0": {"sequence": true}, "instant": true}})"
                               : R"({"pid": "0x8040", "driver": "winusb", "analog_in": {"instant": true}})";
  if (!Load(bench)) return false;
  if (ADC_SetScanLimits(0, 0, sequence ? 0 : 15) || ADC_SetOversample(0, 0) || ADC_ADMode(0, 0x04, 0))
    return Fail("the A/D configuration");
  return true;
}

// Continuous acquisition to the callback, n buffers and those the end drains. The
// library's acquisition thread reads ahead of the callback, as many buffers as the
// machine lets it (its pool grows), so the count is taken only inside the reads and
// the deliveries (the runner toggles collection on them) and divided by every byte
// the callback saw.
constexpr std::uint32_t kBufferBytes = 65536;
std::mutex g_mutex;
std::condition_variable g_done;
long g_buffers = 0;
std::uint64_t g_bytes = 0;

void KAVRIX_CALL OnBuffer(std::uint16_t*, std::uint32_t size, std::uint32_t, std::uint32_t) {
  std::lock_guard lock(g_mutex);
  ++g_buffers;
  g_bytes += size;
  g_done.notify_all();
}

bool Continuous(bool sequence, long n) {
  if (!InstantAdc(sequence)) return false;
  if (ADC_BulkContinuousCallbackStart(0, kBufferBytes, 4, 0, &OnBuffer)) return Fail("the callback start");
  {
    std::unique_lock lock(g_mutex);
    g_done.wait(lock, [n] { return g_buffers >= n; });
  }
  ADC_BulkContinuousEnd(0, nullptr);
  std::lock_guard lock(g_mutex);
  std::printf("units %llu\n", static_cast<unsigned long long>(g_bytes));
  return true;
}

// The ring read back in volts: n reads of 16 Ki scans of one sample, each waiting for
// all of its scans; a read the writer lapped is repeated (and counted apart). The
// runner counts only where a read takes its scans out of the ring (conversion and copy
// to the caller): the ring's writer runs beside it, and the wait for it follows the
// scheduling.
bool Ring(long n) {
  if (!InstantAdc(true)) return false;
  if (ADC_BulkContinuousRingStart(0, 1 << 22, 0)) return Fail("the ring start");
  std::uint8_t block[20] = {};
  block[17] = 0x04;
  constexpr std::uint32_t kScans = 16384;
  std::vector<double> volts(kScans);
  long lapped = 0;
  for (long i = 0; i < n;) {
    std::uint32_t scans = kScans;
    const std::uint32_t r = ADC_ReadData(0, block, &scans, volts.data(), -10.0);
    if (r == ERROR_BUFFER_OVERFLOW) ++lapped;
    else if (r || scans != kScans) return Fail("ADC_ReadData");
    else ++i;
  }
  ADC_BulkContinuousEnd(0, nullptr);
  if (lapped) std::fprintf(stderr, "lapped reads: %ld\n", lapped);
  std::printf("units %ld\n", n * static_cast<long>(kScans));
  return true;
}

// The digital-stream board, its streams unclocked: the device takes and gives points
// as fast as the host moves them.
constexpr std::uint32_t kFramePoints = 16384;

bool DacFrames(long n) {
  if (!Load(R"({"pid": "0x800C", "driver": "winusb"})")) return false;
  // Unclocked: the outputs play every point as it comes, whatever the time it took. The
  // D/A stream of this board is its digital stream: DACOutputOpen programs a write clock
  // (a rate of 0 is the oscillator's lowest, about 1 kHz), DIO_StreamSetClocks turns it
  // off.
  double hz = 0, readHz = 0, writeHz = 0;
  if (DACOutputOpen(0, &hz)) return Fail("DACOutputOpen");
  if (DIO_StreamSetClocks(0, &readHz, &writeHz)) return Fail("DIO_StreamSetClocks");
  std::vector<std::uint16_t> frame(kFramePoints);
  for (std::uint32_t i = 0; i < kFramePoints; ++i) frame[i] = static_cast<std::uint16_t>(i & 0xFFF);
  if (DACOutputFrame(0, kFramePoints, frame.data())) return Fail("the first DACOutputFrame");
  Begin();
  for (long i = 0; i < n; ++i)
    if (DACOutputFrame(0, kFramePoints, frame.data())) return Fail("DACOutputFrame");
  Stop();
  DACOutputClose(0, 0);
  std::printf("units %ld\n", n * static_cast<long>(kFramePoints));
  return true;
}

bool DioFrames(bool read, long n) {
  if (!Load(R"({"pid": "0x800C", "driver": "winusb"})")) return false;
  double readHz = 0, writeHz = 0;
  if (DIO_StreamOpen(0, read ? 1 : 0) || DIO_StreamSetClocks(0, &readHz, &writeHz)) return Fail("the stream's opening");
  std::vector<std::uint16_t> frame(kFramePoints, 0x5A5A);
  std::uint32_t bytes = 0;
  if (DIO_StreamFrame(0, kFramePoints, frame.data(), &bytes)) return Fail("the first DIO_StreamFrame");
  Begin();
  for (long i = 0; i < n; ++i)
    if (DIO_StreamFrame(0, kFramePoints, frame.data(), &bytes) || bytes != 2 * kFramePoints)
      return Fail("DIO_StreamFrame");
  Stop();
  DIO_StreamClose(0);
  std::printf("units %ld\n", n * static_cast<long>(kFramePoints));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<bool(long)>> cases = {
      {"vendor_winusb", [](long n) { return VendorRead("winusb", n); }},
      {"vendor_legacy", [](long n) { return VendorRead("legacy", n); }},
      {"dio_readall", ReadAll},
      {"counts_to_volts", Volts},
      {"ring_read", Ring},
      {"continuous", [](long n) { return Continuous(true, n); }},
      {"continuous_16ch", [](long n) { return Continuous(false, n); }},
      {"dac_frame", DacFrames},
      {"dio_write", [](long n) { return DioFrames(false, n); }},
      {"dio_read", [](long n) { return DioFrames(true, n); }},
  };
  const auto it = argc == 3 ? cases.find(argv[1]) : cases.end();
  const long n = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (it == cases.end() || n <= 0) {
    std::fprintf(stderr, "usage: kavrix_instructions <case> <n>; cases:");
    for (const auto& [name, run] : cases) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  return it->second(n) ? 0 : 1;
}
