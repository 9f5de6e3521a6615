// Bulk acquisition: a worker thread that reads a fixed number of bytes of samples from
// the device's bulk pipe into the caller's buffer, and the busy test every acquisition
// of the device shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/WorkerThread.h"

namespace kavrix {

enum TBCStyle : std::uint8_t { bsADC = 0, bsDIO = 1 };

inline constexpr std::uint32_t kADCPipe = 0x86;
inline constexpr std::uint8_t kRequestADCStart = 0xBC;  // arm (bsADC), frames (bsDIO), stop (value 0)

class TADCWorker : public WorkerThread {
 public:
  ~TADCWorker() override { TerminateAndWait(); }

  std::uint32_t DI = 0;
  std::uint32_t TargetPipe = kADCPipe;
  std::atomic<std::int32_t> BytesLeft{0};  // written by the worker only
  std::uint8_t* pTar = nullptr;            // caller memory
  TBCStyle BCStyle = bsADC;
  std::uint32_t BlockSize = 0;
  std::atomic<bool> bAbort{false};  // written by the application's thread only
  std::vector<std::uint8_t> ADBuf;

 protected:
  void Execute() override;
};

// True while the slot runs any acquisition: a bulk acquisition with bytes left, or a
// continuous or ring acquisition.
bool AcquisitionRunning(std::uint32_t slot);

// Waits up to `timeoutMS` for the slot's bulk worker (started by ADC_BulkAcquire) to end.
// One still running then is told to stop and waited for, because it writes into a
// buffer its starter is about to free; the answer is then false.
bool AwaitBulkWorker(std::uint32_t slot, std::uint32_t timeoutMS);

// Frees the slot's bulk worker, if any (waiting for its thread), and clears ADCWorker.
// For the acquisitions that take over the slot once nothing is running.
void FreeADCWorker(std::uint32_t slot);

}  // namespace kavrix
