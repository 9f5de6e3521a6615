// Bulk acquisition: ADC_BulkAcquire starts a TADCWorker that copies the samples into
// the caller's buffer; ADC_BulkPoll and ADC_BulkAbort watch and stop it.
#include "analog_in/BulkAcquire.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kMinRead = 1u << 20;  // every read asks for at least 1 MiB
constexpr std::uint32_t kAbortWaitMs = 1000;

// The memory owner of each slot's worker. The record's ADCWorker points at it; a
// record whose capabilities are read again forgets the pointer, and the worker it
// forgot is still freed here by the slot's next acquisition instead of leaking.
// Built on first use, after the host, so it is torn down before it.
std::array<std::unique_ptr<TADCWorker>, kSlotCount>& OwnedBulkWorkers() {
  static std::array<std::unique_ptr<TADCWorker>, kSlotCount> owned;
  return owned;
}

}  // namespace

void TADCWorker::Execute() {
  platform::SetCurrentThreadTimeCritical();
  std::uint32_t left = static_cast<std::uint32_t>(BytesLeft.load());
  std::uint32_t r = std::max(kMinRead, std::min(left, BlockSize));
  ADBuf.resize(r);
  if (BCStyle == bsADC) {
    static const std::uint8_t kArm[4] = {0x05, 0x00, 0x00, 0x00};
    ControlOut(DI, kRequestADCStart, static_cast<std::uint16_t>(left >> 17), static_cast<std::uint16_t>((left >> 1) & 0xFFFF),
               sizeof kArm, kArm);
  } else {
    ControlOut(DI, kRequestADCStart, 3, 0, 0, nullptr);
  }
  // Checked before each read, so an acquisition of 0 bytes ends at once instead of
  // waiting on a pipe that has nothing to send.
  while (left != 0) {
    if (bAbort.load() || Terminated()) {
      SetResult(ERROR_OPERATION_ABORTED);
      BytesLeft = 0;
      return;
    }
    std::uint32_t got = 0;
    std::uint32_t e = 0;
    {
      TransferWatch::Scope inFlight(Transfers(), DI, static_cast<std::uint8_t>(TargetPipe));
      e = BulkTransfer(DI, TargetPipe, ADBuf.data(), r, got);
    }
    if (e) {
      SetResult(e);
      BytesLeft = 0;
      return;
    }
    const std::uint32_t n = std::min(got, left);
    if (!CallerMemory::Write(pTar, ADBuf.data(), n)) {
      SetResult(ERROR_NOACCESS);
      BytesLeft = 0;
      return;
    }
    // Advance by every byte copied: an odd-sized transfer must not let the next one
    // overwrite its last byte.
    pTar += n;
    left -= n;
    BytesLeft = static_cast<std::int32_t>(left);
    if (left < r && r != kMinRead) r = std::max(left, kMinRead);
  }
  ControlOut(DI, kRequestADCStart, 0, 0, 0, nullptr);
  SetResult(0);
}

bool AcquisitionRunning(std::uint32_t slot) {
  const TDeviceData& d = DeviceTable[slot];
  return (d.ADCWorker && d.ADCWorker->BytesLeft.load() != 0) || d.ADCContAcqWorker || d.ADCContBufWorker;
}

bool AwaitBulkWorker(std::uint32_t slot, std::uint32_t timeoutMS) {
  TADCWorker* worker = DeviceTable[slot].ADCWorker;
  if (!worker) return true;
  const std::uint32_t begin = platform::TickCount();
  while (!worker->Finished() && platform::TickCount() - begin < timeoutMS) platform::SleepMs(1);
  if (worker->Finished()) return true;
  worker->bAbort = true;
  // A read the device does not answer is cut short rather than waited out.
  worker->AwaitEnd(std::chrono::milliseconds(0));
  return false;
}

void FreeADCWorker(std::uint32_t slot) {
  DeviceTable[slot].ADCWorker = nullptr;
  OwnedBulkWorkers()[slot].reset();
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkAcquire(std::uint32_t DeviceIndex, std::uint32_t BufSize, void* pBuf) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
    if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
    FreeADCWorker(DeviceIndex);
    auto worker = std::make_unique<TADCWorker>();
    worker->DI = DeviceIndex;
    worker->TargetPipe = kADCPipe;
    worker->BytesLeft = static_cast<std::int32_t>(BufSize);
    worker->pTar = static_cast<std::uint8_t*>(pBuf);
    worker->bAbort = false;
    if (d.bADCDIOStream) {
      worker->BCStyle = bsDIO;
      worker->BlockSize = d.StreamingBlockSize + ((d.StreamingBlockSize & 0x100) ? 0x100 : 0);
    } else {
      worker->BCStyle = bsADC;
      worker->BlockSize = d.StreamingBlockSize;
    }
    TADCWorker* w = worker.get();
    OwnedBulkWorkers()[DeviceIndex] = std::move(worker);
    d.ADCWorker = w;
    w->Start();
    return 0;
  });
}

namespace {
// Poll and abort: the device's acquisition worker, after the common checks.
std::uint32_t FindWorker(std::uint32_t& DeviceIndex, TADCWorker*& w) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  const TDeviceData& d = DeviceTable[DeviceIndex];
  if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
  w = d.ADCWorker;
  return w ? 0 : ERROR_FILE_NOT_FOUND;
}

// The worker records its result before it clears BytesLeft, so once `left` (read once,
// before the result) is 0 its outcome is known, even if its thread has not quite
// returned: a failure caught in that moment must not pass for a finished acquisition.
bool Ended(const TADCWorker& w, std::int32_t left) { return left == 0 || w.Finished(); }
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkPoll(std::uint32_t DeviceIndex, std::uint32_t* pBytesLeft) {
  return Guard([&]() -> std::uint32_t {
    TADCWorker* w = nullptr;
    if (std::uint32_t r = FindWorker(DeviceIndex, w)) return r;
    const std::int32_t left = w->BytesLeft.load();
    if (Ended(*w, left) && w->Result() != 0) return w->Result();
    CallerMemory::Put(pBytesLeft, static_cast<std::uint32_t>(left));
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkAbort(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    TADCWorker* w = nullptr;
    if (std::uint32_t r = FindWorker(DeviceIndex, w)) return r;
    if (Ended(*w, w->BytesLeft.load())) return w->Result();
    w->bAbort = true;
    // The read in progress is cut short, so that the worker ends at once with
    // ERROR_OPERATION_ABORTED even on a pipe that never answers. It is waited for only a
    // little: the abort has never waited for the worker.
    const std::uint32_t begin = platform::TickCount();
    while (!w->Finished() && platform::TickCount() - begin < kAbortWaitMs) {
      w->Transfers().AbortOlderThan(std::chrono::milliseconds(0));
      platform::SleepMs(1);
    }
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_BulkMode(std::uint32_t, std::uint32_t) { return ERROR_NOT_SUPPORTED; }

}  // namespace kavrix
