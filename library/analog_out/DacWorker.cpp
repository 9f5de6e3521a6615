// The D/A worker: takes the oldest queued block, writes it to the stream pipe, and
// starts the output clock once the device holds enough data to ride out the host.
#include "analog_out/DacWorker.h"

#include <array>
#include <memory>
#include <string>

#include "core/ExportGuard.h"
#include "core/Transport.h"

namespace kavrix {

namespace {

constexpr std::int64_t kPrefillBytes = 163840;  // 20 blocks before the clock starts
// How often a waiting worker looks whether its stream is still there: the transport
// drops the stream of a vanished device without telling the worker.
constexpr std::uint32_t kPollMs = 50;

// The memory owner of each slot's worker (see BulkAcquire for why it lives here).
// Built on first use, after the host, so it is torn down before it.
std::array<std::unique_ptr<TDACWorker>, kSlotCount>& OwnedDacWorkers() {
  static std::array<std::unique_ptr<TDACWorker>, kSlotCount> owned;
  return owned;
}

}  // namespace

TDACWorker::~TDACWorker() {
  Terminate();
  // A wake-up so that a waiting worker sees the request at once.
  DeviceTable[static_cast<std::uint32_t>(Index)].hDACDataSem.Release();
  AwaitEnd();
}

bool TDACWorker::Pass(TDeviceData& d, std::int64_t& countdown) {
  if (d.hDACDataSem.Wait(kPollMs) == WaitResult::Timeout) {
    // Only the transport clears bDACOpen without a close: the device is gone and no
    // close will come to end this stream. Read bDACOpen first: the close raises its
    // flag before it clears bDACOpen.
    const bool open = d.bDACOpen.load();
    return open || bCloseRequested.load();
  }
  if (d.bDACAborting) return false;
  std::string block;
  {
    std::lock_guard lock(d.hDACDataMutex);
    if (d.DACData.empty()) return !(d.bDACClosing || bCloseRequested);
    block = std::move(d.DACData.front());
    d.DACData.erase(d.DACData.begin());
  }
  std::uint32_t moved = 0;
  // A failed write loses that block only; the stream goes on with the next one.
  {
    TransferWatch::Scope inFlight(Transfers(), static_cast<std::uint32_t>(Index), kDACStreamPipe);
    BulkTransfer(static_cast<std::uint32_t>(Index), kDACStreamPipe, block.data(),
                 static_cast<std::uint32_t>(block.size()), moved);
  }
  if (countdown != 0) {
    countdown -= static_cast<std::int64_t>(block.size());
    if (countdown <= 0) {
      countdown = 0;
      DACOutputStart(static_cast<std::uint32_t>(Index));
    }
  }
  return true;
}

void TDACWorker::Execute() {
  TDeviceData& d = DeviceTable[static_cast<std::uint32_t>(Index)];
  std::int64_t countdown = kPrefillBytes;
  for (;;) {
    bool more = false;
    try {
      more = Pass(d, countdown);
    } catch (...) {
      more = false;
    }
    if (!more || Terminated()) break;
  }
  {
    std::lock_guard lock(d.hDACDataMutex);
    d.DACData.clear();
  }
  d.hDACDataSem.Reset(0, kDACSemMaximum);
  d.bDACClosing = false;
  d.bDACAborting = false;
  d.bDACStarted = false;
}

void FreeDACWorker(std::uint32_t slot) {
  DeviceTable[slot].WorkerThread = nullptr;
  OwnedDacWorkers()[slot].reset();
}

void StartDACWorker(std::uint32_t slot) {
  auto worker = std::make_unique<TDACWorker>();
  worker->Index = static_cast<std::int32_t>(slot);
  TDACWorker* w = worker.get();
  OwnedDacWorkers()[slot] = std::move(worker);
  DeviceTable[slot].WorkerThread = w;
  w->Start();
}

}  // namespace kavrix
