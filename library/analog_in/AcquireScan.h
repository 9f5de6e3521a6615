// One scan of the configured channel range, on any kind of device with analog input,
// handed back as counts with the configuration block that describes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/WorkerThread.h"

namespace kavrix {

// The exported scans hand AcquireScan a block buffer of this size.
inline constexpr std::uint32_t kScanBlockBufSize = 22;
inline constexpr std::uint32_t kMaxScanSamples = 1024;

// Starts a waiting scan by software once its time limit has passed.
class TTimeoutTriggerThread : public WorkerThread {
 public:
  ~TTimeoutTriggerThread() override { TerminateAndWait(); }

  std::int32_t DI = 0;
  std::int32_t TimeoutMS = 0;
  std::atomic<bool> bTimeout{false};

 protected:
  void Execute() override;
};

// `DeviceIndex` is validated and resolved in place. `pBlock` (BlockBufSize bytes,
// at least the device's ConfigBytes and 20) receives the block the scan ran with; `Counts` the samples, each
// channel's (oversample + 1) samples adjacent. TimeoutMS 0: software-started scan.
// While the device runs an acquisition: ERROR_TOO_MANY_OPEN_FILES, nothing sent.
std::uint32_t AcquireScan(std::uint32_t& DeviceIndex, std::uint8_t* pBlock, std::uint32_t BlockBufSize,
                          std::vector<std::uint16_t>& Counts, std::uint8_t& StartChannel, std::uint8_t& EndChannel,
                          std::int32_t TimeoutMS);

}  // namespace kavrix
