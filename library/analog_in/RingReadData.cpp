// Read-back of the ring: whole scans, converted to volts, as many as are there, all or
// nothing, or as many as arrive in time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "analog_in/ConfigBlock.h"
#include "analog_in/ContBufThreads.h"
#include "analog_in/RingAcquire.h"
#include "analog_in/Volts.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Rounding.h"
#include "platform/CallerMemory.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kMaxConfigBytes = 64;

// How the samples of one scan lie in the ring.
struct ScanLayout {
  bool stream = false;
  std::uint32_t start = 0;      // s
  std::uint32_t end = 0;        // e
  std::uint32_t perChannel = 1;  // S
  std::uint32_t channels = 0;   // C
  std::uint32_t mux = 0;
  std::uint32_t Samples() const { return channels * perChannel; }  // W
  std::uint32_t ValuesPerScan() const { return stream ? 3 : channels; }
  std::uint32_t After(std::uint32_t c) const { return c == end ? start : (c + 1) % mux; }
};

ScanLayout LayoutOf(const TDeviceData& d, const std::uint8_t* block) {
  ScanLayout l;
  if (d.bADCDIOStream) {
    // Frames of four words: channel 0, channel 1, then a 32-bit value high half first.
    l.stream = true;
    l.start = 0, l.end = 3, l.perChannel = 1, l.channels = 4, l.mux = 4;
    return l;
  }
  l.mux = d.ADCMUXChannels ? d.ADCMUXChannels : 1;
  l.start = ScanStartChannel(block, d.ConfigBytes);
  l.end = ScanEndChannel(block, d.ConfigBytes);
  l.perChannel = block[kOversampleByte] + 1u;
  // A scan whose end lies below its start wraps through the last multiplexed channel.
  l.channels = l.end >= l.start ? l.end - l.start + 1 : l.mux - l.start + l.end + 1;
  return l;
}

std::uint8_t RangeCode(const TDeviceData& d, const std::uint8_t* block, std::uint32_t channel) {
  // Sixteen range bytes: channels past them wrap to the first, as in the scans.
  return block[(channel >> d.RangeShift) & (kRangeBytes - 1)];
}

std::uint64_t RingAvailable(const TRingAcqData* ring) {
  return ring ? ring->TotalWritten.load(std::memory_order_acquire) - ring->TotalRead : 0;
}

bool Overrun(const TRingAcqData& ring, std::uint64_t from);

// Copies `count` samples from the read position on, wrapping at the ring's end, into
// the scratch scans at sample `destination`: at most two moves. False when the writer
// may have overwritten them during the copy.
bool RingCopyOut(TRingAcqData& ring, std::uint64_t destination, std::uint64_t count) {
  const auto L = static_cast<std::uint32_t>(ring.RingBuffer.size());
  const std::uint32_t at = ring.iNextRead.load(std::memory_order_relaxed);
  const std::uint64_t from = ring.TotalRead;
  const auto n = static_cast<std::uint32_t>(count);
  const std::uint32_t first = std::min(n, L - at);
  std::memcpy(ring.Scans.data() + destination, ring.RingBuffer.data() + at, first * 2u);
  std::memcpy(ring.Scans.data() + destination + first, ring.RingBuffer.data(), (n - first) * 2u);
  ring.iNextRead.store((at + n) % L, std::memory_order_relaxed);
  ring.TotalRead += n;
  return !Overrun(ring, from);
}

// True when the samples just copied out (from read total `from` on) may have been
// overwritten meanwhile: a block the writer had begun reaches them.
bool Overrun(const TRingAcqData& ring, std::uint64_t from) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return ring.WriteEnd.load(std::memory_order_relaxed) > from + ring.RingBuffer.size();
}

// After an overrun the reader starts again at the next whole scan the writer has not
// overwritten, so later reads are in step with the scans again.
void Resynchronise(TRingAcqData& ring, std::uint32_t scanSamples) {
  const std::uint64_t written = ring.TotalWritten.load(std::memory_order_acquire);
  const std::uint64_t L = ring.RingBuffer.size();
  std::uint64_t from = written + ring.BlockSamples > L ? written + ring.BlockSamples - L : 0;
  from = (from + scanSamples - 1) / scanSamples * scanSamples;
  ring.TotalRead = from;
  ring.iNextRead.store(static_cast<std::uint32_t>(from % L), std::memory_order_relaxed);
}

struct Deadline {
  bool set = false;
  std::uint32_t at = 0;
};

Deadline DeadlineAfter(double seconds) {
  Deadline d;
  const double ms = seconds * 1000.0;
  // Beyond the 32-bit tick difference a deadline would wrap into the past: such a
  // limit is as good as none.
  if (std::isinf(seconds) || ms > std::numeric_limits<std::int32_t>::max()) return d;
  d.set = true;
  d.at = platform::TickCount() + static_cast<std::uint32_t>(NearestEvenOrThrow(ms));
  return d;
}

// Waits for news from the writer; false when the time ran out or no more data will
// come: the buffer thread, the ring's only writer, has ended after an acquisition error
// (without this an endless wait would never return).
bool WaitForRingData(TRingAcqData& ring, const TADCContBufWorker& writer, const Deadline& deadline) {
  for (;;) {
    if (writer.Finished() && ring.hSem.Wait(0) != WaitResult::Signaled) return false;
    std::uint32_t slice = 50;  // how often an ended acquisition is noticed
    if (deadline.set) {
      const auto ms = static_cast<std::int32_t>(deadline.at - platform::TickCount());
      if (ms < 0) return false;
      slice = std::min<std::uint32_t>(slice, static_cast<std::uint32_t>(ms));
      if (ring.hSem.Wait(slice) == WaitResult::Signaled) return true;
      if (ms == 0) return false;
    } else if (ring.hSem.Wait(slice) == WaitResult::Signaled) {
      return true;
    }
  }
}

void ConvertRingScans(const TDeviceData& d, const std::uint8_t* block, const ScanLayout& l, TRingAcqData& ring,
                      std::uint64_t scans) {
  const std::uint16_t* p = ring.Scans.data();
  double* out = ring.Values.data();
  if (l.stream) {
    const std::uint8_t r0 = RangeCode(d, block, 0), r1 = RangeCode(d, block, 1);
    for (std::uint64_t k = 0; k < scans; ++k, p += 4) {
      *out++ = CountsToVolts(p[0], r0);
      *out++ = CountsToVolts(p[1], r1);
      *out++ = static_cast<double>(static_cast<std::uint32_t>(p[2]) << 16 | p[3]);
    }
    return;
  }
  std::uint8_t ranges[256];
  std::uint32_t c = l.start;
  for (std::uint32_t i = 0; i < l.channels; ++i, c = l.After(c)) ranges[i] = RangeCode(d, block, c);
  if (l.perChannel == 1 && l.channels == 1) {
    // One channel: its range is looked up once, not per sample.
    const std::uint8_t range = ranges[0];
    for (std::uint64_t k = 0; k < scans; ++k) out[k] = CountsToVolts(p[k], range);
    return;
  }
  if (l.perChannel == 1) {
    // One sample per channel: its count is its average, without a division per sample.
    for (std::uint64_t k = 0; k < scans; ++k)
      for (std::uint32_t i = 0; i < l.channels; ++i) *out++ = CountsToVolts(*p++, ranges[i]);
    return;
  }
  for (std::uint64_t k = 0; k < scans; ++k) {
    for (std::uint32_t i = 0; i < l.channels; ++i) {
      std::uint32_t sum = 0;
      for (std::uint32_t j = 0; j < l.perChannel; ++j) sum += *p++;
      *out++ = CountsToVolts(static_cast<double>(sum) / l.perChannel, ranges[i]);
    }
  }
}

std::uint32_t ReadData(std::uint32_t DeviceIndex, const std::uint8_t* pConfigBuf, std::uint32_t* pScansToRead,
                       double* pData, double Timeout) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  const TDeviceData& d = DeviceTable[DeviceIndex];
  if (!d.bADCBulk && !d.bADCDIOStream) return ERROR_BAD_TOKEN_TYPE;
  TRingAcqData* ringp = RingOf(DeviceIndex);
  if (!d.ADCContAcqWorker || !d.ADCContBufWorker || !ringp) return ERROR_NOT_SUPPORTED;
  TRingAcqData& ring = *ringp;
  const TADCContBufWorker& writer = *d.ADCContBufWorker;
  const std::uint32_t wanted = CallerMemory::Get(pScansToRead);
  if (wanted == 0) return 0;
  if (std::isnan(Timeout)) return ERROR_INVALID_PARAMETER;

  std::uint8_t block[kMaxConfigBytes] = {};
  const std::uint32_t configBytes = d.bADCDIOStream ? std::min<std::uint32_t>(d.ConfigBytes, 2) : d.ConfigBytes;
  if (!CallerMemory::Read(block, pConfigBuf, std::min(configBytes, kMaxConfigBytes))) throw CallerMemoryFault();
  const ScanLayout l = LayoutOf(d, block);
  const std::uint64_t W = l.Samples();
  const std::uint64_t total = W * wanted;
  const std::uint64_t L = ring.RingBuffer.size();
  // All or nothing can never be had when the ring cannot hold all of it.
  if (Timeout < 0 && total > L) return ERROR_INVALID_PARAMETER;
  if (RingAvailable(&ring) > L) {
    // The writer lapped the reader: what the ring holds is no longer in order.
    Resynchronise(ring, static_cast<std::uint32_t>(W));
    CallerMemory::Put(pScansToRead, 0u);
    return ERROR_BUFFER_OVERFLOW;
  }
  ring.Scans.resize(total);

  std::uint64_t got = 0;
  bool intact = true;
  if (Timeout == 0) {
    got = std::min<std::uint64_t>(RingAvailable(&ring) / W, wanted);
    if (got) intact = RingCopyOut(ring, 0, got * W);
  } else if (Timeout < 0) {
    const Deadline deadline = DeadlineAfter(-Timeout);
    while (RingAvailable(&ring) < total)
      if (!WaitForRingData(ring, writer, deadline)) break;
    if (RingAvailable(&ring) >= total) {
      intact = RingCopyOut(ring, 0, total);
      got = wanted;
    }
  } else {
    const Deadline deadline = DeadlineAfter(Timeout);
    for (;;) {
      const std::uint64_t k = std::min<std::uint64_t>(RingAvailable(&ring) / W, wanted - got);
      if (k > 0) {
        intact = RingCopyOut(ring, got * W, k * W);
        got += k;
        if (!intact || got == wanted) break;
      }
      if (!WaitForRingData(ring, writer, deadline)) break;
    }
  }
  if (!intact) {
    Resynchronise(ring, static_cast<std::uint32_t>(W));
    CallerMemory::Put(pScansToRead, 0u);
    return ERROR_BUFFER_OVERFLOW;
  }
  if (got == 0) {
    CallerMemory::Put(pScansToRead, 0u);
    return ERROR_TIMEOUT;
  }
  ring.Values.resize(got * l.ValuesPerScan());
  ConvertRingScans(d, block, l, ring, got);
  if (!CallerMemory::Write(pData, ring.Values.data(), ring.Values.size() * sizeof(double))) throw CallerMemoryFault();
  CallerMemory::Put(pScansToRead, static_cast<std::uint32_t>(got));
  return 0;
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_ReadData(std::uint32_t DeviceIndex, std::uint8_t* pConfigBuf,
                                                     std::uint32_t* pScansToRead, double* pData, double Timeout) {
  return Guard([&] { return ReadData(DeviceIndex, pConfigBuf, pScansToRead, pData, Timeout); });
}

}  // namespace kavrix
