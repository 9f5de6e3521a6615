// Ring acquisition: the ring start, the one-call start with configuration, calibration
// and counter clock, and the callback that fills the ring.
#include "analog_in/RingAcquire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "analog_in/ConfigBlock.h"
#include "analog_in/ContinuousAcquire.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kPacket = 512;
constexpr std::uint32_t kMinRingBytes = 4096;
constexpr std::uint32_t kRingPoolBuffers = 3;

std::array<std::unique_ptr<TRingAcqData>, kSlotCount>& OwnedRings() {
  static std::array<std::unique_ptr<TRingAcqData>, kSlotCount> owned;
  return owned;
}

// Runs on the buffer thread: at most two moves into the ring, never a wait.
void KAVRIX_CALL RingCallback(std::uint16_t* pBuf, std::uint32_t BufSize, std::uint32_t, std::uint32_t Context) {
  const std::uint32_t n = BufSize / 2;
  if (n == 0 || Context >= kSlotCount) return;
  TRingAcqData* ring = RingOf(Context);
  if (!ring || ring->RingBuffer.empty()) return;
  const auto L = static_cast<std::uint32_t>(ring->RingBuffer.size());
  std::uint16_t* base = ring->RingBuffer.data();
  const std::uint32_t at = ring->iNextWrite.load(std::memory_order_relaxed);
  // Announced before the samples move, so a reader copying out meanwhile can tell
  // whether this block reached what it copied.
  ring->WriteEnd.store(ring->TotalWritten.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::uint32_t space = L - at;
  if (n < space) {
    std::memcpy(base + at, pBuf, n * 2u);
    ring->iNextWrite.store(at + n, std::memory_order_release);
  } else {
    // A block is never longer than the ring (the start sees to it): at most one wrap.
    const std::uint32_t rest = n - space;
    std::memcpy(base + at, pBuf, space * 2u);
    std::memcpy(base, pBuf + space, rest * 2u);
    ring->iNextWrite.store(rest, std::memory_order_release);
  }
  ring->TotalWritten.fetch_add(n, std::memory_order_release);
  ring->hSem.Release();
}

}  // namespace

TRingAcqData* RingOf(std::uint32_t slot) { return DeviceTable[slot].pRingAcqData; }

void FreeRing(std::uint32_t slot) {
  DeviceTable[slot].pRingAcqData = nullptr;
  OwnedRings()[slot].reset();
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkContinuousRingStart(std::uint32_t DeviceIndex,
                                                                    std::uint32_t RingBufferSize,
                                                                    std::uint32_t PacketsPerBlock) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
    const std::uint32_t size = RingBufferSize / kPacket * kPacket;
    if (size < kMinRingBytes) return ERROR_INVALID_USER_BUFFER;
    if (PacketsPerBlock > size / kPacket) return ERROR_INVALID_USER_BUFFER;
    const std::uint32_t block = PacketsPerBlock ? PacketsPerBlock * kPacket : (size + 4095) / 4096 * kPacket;
    if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
    FreeADCWorker(DeviceIndex);
    // Workers a re-read record forgot may still write into the ring they knew.
    ReleaseForgottenWorkers(DeviceIndex);

    auto& owned = OwnedRings()[DeviceIndex];
    if (!owned || d.pRingAcqData != owned.get()) owned = std::make_unique<TRingAcqData>();
    TRingAcqData& ring = *owned;
    ring.RingBuffer.assign(size / 2, 0);
    ring.iNextRead = 0;
    ring.iNextWrite = 0;
    ring.TotalWritten = 0;
    ring.WriteEnd = 0;
    ring.TotalRead = 0;
    ring.BlockSamples = block / 2;
    ring.hSem.Reset(0, 1);
    d.pRingAcqData = &ring;

    ContinuousSetup s;
    s.BytesPerBuf = block;
    s.BaseBufCount = kRingPoolBuffers;
    s.Callback = &RingCallback;
    s.Context = DeviceIndex;
    // The stream device delivers its A/D data only as frames, which the read-back
    // decodes; its own requests start and stop them.
    s.BCStyle = d.bADCDIOStream ? bsDIO : bsADC;
    StartContinuousWorkers(DeviceIndex, s);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_FullStartRing(std::uint32_t DeviceIndex, std::uint8_t* pConfigBuf,
                                                          std::uint32_t* pConfigBufSize, const char* CalFileName,
                                                          double* pHz, std::uint32_t RingBufferSize,
                                                          std::uint32_t PacketsPerBlock) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
    if (d.ConfigBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    if (CallerMemory::Get(pConfigBufSize) < d.ConfigBytes) {
      CallerMemory::Put(pConfigBufSize, d.ConfigBytes);
      return ERROR_INSUFFICIENT_BUFFER;
    }
    if (!pConfigBuf) return ERROR_INVALID_PARAMETER;
    // Before the counter is stopped and the block written: both belong to the
    // acquisition that runs.
    if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
    bool timed = false;
    if (d.bADCBulk) {
      timed = CallerMemory::Get(pConfigBuf + kTriggerByte) & kTriggerCounter;
      if (timed) {
        double stop = 0.0;
        if (std::uint32_t r = CTR_StartOutputFreq(DeviceIndex, 0, &stop)) return r;
      }
    }
    if (std::uint32_t r = ADC_SetConfig(DeviceIndex, pConfigBuf, pConfigBufSize)) return r;
    if (CalFileName) {
      const std::uint32_t r = ADC_SetCal(DeviceIndex, CalFileName);
      if (r != 0 && r != ERROR_NOT_SUPPORTED) return r;
    }
    if (std::uint32_t r = ADC_BulkContinuousRingStart(DeviceIndex, RingBufferSize, PacketsPerBlock)) return r;
    if (d.bADCDIOStream) {
      if (pHz) CallerMemory::Put(pHz, d.RootClock);
    } else if (timed && pHz) {
      // A ring whose clock did not start would never fill: the failure is reported and
      // the ring ended rather than left running without data. Without a rate the
      // application clocks the conversions itself.
      if (std::uint32_t r = CTR_StartOutputFreq(DeviceIndex, 0, pHz)) {
        ADC_BulkContinuousEnd(DeviceIndex, nullptr);
        return r;
      }
    }
    return 0;
  });
}

}  // namespace kavrix
