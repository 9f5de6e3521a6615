// Continuous acquisition: the two starts, the end and the pool statistics.
#include "analog_in/ContinuousAcquire.h"

#include <array>
#include <memory>

#include "analog_in/ContBufThreads.h"
#include "analog_in/RingAcquire.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "digital/CounterDivisors.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kPacket = 512;

// The memory owner of a slot's pair of workers. The record points at them; a record
// whose capabilities are read again forgets its pointers, and the workers it forgot
// are still ended and freed here by the slot's next start, or at unload.
struct ContinuousWorkers {
  std::unique_ptr<TADCContAcqWorker> acq;
  std::unique_ptr<TADCContBufWorker> buf;

  // The acquisition thread ends first, so everything it read (its last block and the
  // bytes drained from the device after the stop) is queued before the buffer thread
  // is told to end; the buffer thread then delivers all of it before the end call.
  void Stop() {
    if (acq) acq->TerminateAndWait();
    if (buf) {
      buf->SignalEnd();
      buf->WaitFor();
    }
    acq.reset();
    buf.reset();
  }
  ~ContinuousWorkers() { Stop(); }
};

std::array<ContinuousWorkers, kSlotCount>& OwnedContinuous() {
  static std::array<ContinuousWorkers, kSlotCount> owned;
  return owned;
}

std::uint32_t StartContinuous(std::uint32_t DeviceIndex, std::uint32_t BufSize, std::uint32_t BaseBufCount,
                              std::uint32_t Context, PContCallback pCallback, double* pHz) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  TDeviceData& d = DeviceTable[DeviceIndex];
  if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
  // A buffer of 0 bytes could hold nothing: the thread would read nothing forever.
  if (BufSize == 0 || BufSize % kPacket != 0 || BufSize < d.StreamingBlockSizeFloor) return ERROR_INVALID_USER_BUFFER;
  // The buffer thread would call through a null pointer with the first buffer.
  if (!pCallback) return ERROR_INVALID_PARAMETER;
  if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
  FreeADCWorker(DeviceIndex);

  ContinuousSetup s;
  s.BytesPerBuf = BufSize;
  s.BaseBufCount = BaseBufCount;
  s.Callback = pCallback;
  s.Context = Context;
  if (d.bADCDIOStream) {
    // The stream device sends its frames at a fixed rate of its own.
    s.BCStyle = bsDIO;
    if (pHz) CallerMemory::Put(pHz, d.RootClock);
  } else if (pHz) {
    // The rate is checked before anything is sent or created: a rate that gives no
    // divisors for the 16-bit counters is refused instead of pacing at a wrong rate.
    CounterDivisors div;
    if (FindCounterDivisors(d.RootClock, CallerMemory::Get(pHz), div)) return ERROR_INVALID_PARAMETER;
    CTR_8254Mode(DeviceIndex, 0, 1, 2);
    CTR_8254Mode(DeviceIndex, 0, 2, 3);
    s.bCounterControl = true;
    s.DivisorA = static_cast<std::uint16_t>(div.A);
    s.DivisorB = static_cast<std::uint16_t>(div.B);
    CallerMemory::Put(pHz, div.Hz(d.RootClock));
  }
  StartContinuousWorkers(DeviceIndex, s);
  return 0;
}

}  // namespace

void ReleaseForgottenWorkers(std::uint32_t slot) { OwnedContinuous()[slot].Stop(); }

void StartContinuousWorkers(std::uint32_t slot, const ContinuousSetup& s) {
  TDeviceData& d = DeviceTable[slot];
  ContinuousWorkers& owned = OwnedContinuous()[slot];
  owned.Stop();

  auto buf = std::make_unique<TADCContBufWorker>(s.BytesPerBuf, s.BaseBufCount);
  auto acq = std::make_unique<TADCContAcqWorker>();
  buf->MyAcqThread = acq.get();
  buf->Callback = s.Callback;
  buf->CallbackContext = s.Context;
  acq->MyBufThread = buf.get();
  acq->DI = slot;
  acq->TargetPipe = kADCPipe;
  acq->BCStyle = s.BCStyle;
  acq->bCounterControl = s.bCounterControl;
  acq->DivisorA = s.DivisorA;
  acq->DivisorB = s.DivisorB;

  owned.buf = std::move(buf);
  owned.acq = std::move(acq);
  d.ADCContBufWorker = owned.buf.get();
  d.ADCContAcqWorker = owned.acq.get();
  owned.buf->Start();
  owned.acq->Start();
  owned.acq->hStartEvent.Wait();
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkContinuousCallbackStart(std::uint32_t DeviceIndex, std::uint32_t BufSize,
                                                                        std::uint32_t BaseBufCount, std::uint32_t Context,
                                                                        PContCallback pCallback) {
  return Guard([&] { return StartContinuous(DeviceIndex, BufSize, BaseBufCount, Context, pCallback, nullptr); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkContinuousCallbackStartClocked(std::uint32_t DeviceIndex,
                                                                               std::uint32_t BufSize,
                                                                               std::uint32_t BaseBufCount,
                                                                               std::uint32_t Context,
                                                                               PContCallback pCallback, double* pHz) {
  return Guard([&] { return StartContinuous(DeviceIndex, BufSize, BaseBufCount, Context, pCallback, pHz); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkContinuousEnd(std::uint32_t DeviceIndex, std::uint32_t* pIOStatus) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) {
      // A device that has gone answers every call with "removed", this end too; its
      // workers have ended by themselves on the failed transfer and are collected here,
      // so that nothing of the stream is left to the next device claimed into the slot.
      if (r == ERROR_DEVICE_REMOVED && DeviceIndex < kSlotCount &&
          !(OwnedContinuous()[DeviceIndex].buf && OwnedContinuous()[DeviceIndex].buf->RunsTheCaller())) {
        DeviceTable[DeviceIndex].ADCContAcqWorker = nullptr;
        DeviceTable[DeviceIndex].ADCContBufWorker = nullptr;
        OwnedContinuous()[DeviceIndex].Stop();
        FreeRing(DeviceIndex);
      }
      return r;
    }
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
    // Called from the callback, the end would wait for the very thread it runs on and
    // then free it under its own feet: refused, and the stream goes on.
    if (OwnedContinuous()[DeviceIndex].buf && OwnedContinuous()[DeviceIndex].buf->RunsTheCaller()) return ERROR_BUSY;
    const bool both = d.ADCContAcqWorker && d.ADCContBufWorker;
    d.ADCContAcqWorker = nullptr;
    d.ADCContBufWorker = nullptr;
    if (!both) return ERROR_HANDLE_EOF;
    ContinuousWorkers& owned = OwnedContinuous()[DeviceIndex];
    if (owned.acq) owned.acq->TerminateAndWait();
    // Read once the acquisition thread has ended, so a failed drain of the device's
    // last bytes is reported too.
    const std::uint32_t status = owned.acq ? owned.acq->IOStatus.load() : 0;
    owned.Stop();
    FreeRing(DeviceIndex);
    if (pIOStatus) CallerMemory::Put(pIOStatus, status);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkContinuousDebug(std::uint32_t DeviceIndex, std::uint32_t* pBlanks,
                                                                std::uint32_t* pAccessings, std::uint32_t* pGotDatas) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    if (!d.ADCContAcqWorker || !d.ADCContBufWorker) return ERROR_HANDLE_EOF;
    std::uint32_t blanks = 0, accessings = 0, gotDatas = 0;
    d.ADCContBufWorker->GetDebugStats(blanks, accessings, gotDatas);
    CallerMemory::Put(pBlanks, blanks);
    CallerMemory::Put(pAccessings, accessings);
    CallerMemory::Put(pGotDatas, gotDatas);
    return 0;
  });
}

}  // namespace kavrix
