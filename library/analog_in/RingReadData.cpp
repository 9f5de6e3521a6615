// Read-back of the ring: whole scans, converted to volts, as many as are there, all or
// nothing, or as many as arrive in time. RingReadOut takes the scans out.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analog_in/ContBufThreads.h"
#include "analog_in/RingAcquire.h"
#include "analog_in/RingReadOut.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Rounding.h"
#include "platform/CallerMemory.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kMaxConfigBytes = 64;

std::uint64_t RingAvailable(const TRingAcqData* ring) {
  return ring ? ring->TotalWritten.load(std::memory_order_acquire) - ring->TotalRead : 0;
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
  const RingVolts volts(d, block, l);
  const std::uint64_t V = l.ValuesPerScan();

  std::uint64_t got = 0;
  bool intact = true;
  if (Timeout == 0) {
    got = std::min<std::uint64_t>(RingAvailable(&ring) / W, wanted);
    if (got) intact = ReadOutScans(ring, l, volts, got, pData);
  } else if (Timeout < 0) {
    const Deadline deadline = DeadlineAfter(-Timeout);
    while (RingAvailable(&ring) < total)
      if (!WaitForRingData(ring, writer, deadline)) break;
    if (RingAvailable(&ring) >= total) {
      intact = ReadOutScans(ring, l, volts, wanted, pData);
      got = wanted;
    }
  } else {
    const Deadline deadline = DeadlineAfter(Timeout);
    for (;;) {
      const std::uint64_t k = std::min<std::uint64_t>(RingAvailable(&ring) / W, wanted - got);
      if (k > 0) {
        intact = ReadOutScans(ring, l, volts, k, pData + got * V);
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
  CallerMemory::Put(pScansToRead, static_cast<std::uint32_t>(got));
  return 0;
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_ReadData(std::uint32_t DeviceIndex, std::uint8_t* pConfigBuf,
                                                     std::uint32_t* pScansToRead, double* pData, double Timeout) {
  return Guard([&] { return ReadData(DeviceIndex, pConfigBuf, pScansToRead, pData, Timeout); });
}

}  // namespace kavrix
