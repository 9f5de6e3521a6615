// The pulse-width monitor of one device: a thread that reads all counters over and over
// and records, for every counter, a value that stayed the same over two readings.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/WorkerThread.h"

namespace kavrix {

class TCtrMonitorThread : public WorkerThread {
 public:
  ~TCtrMonitorThread() override { TerminateAndWait(); }

  std::uint32_t DI = 0;  // the resolved device index it reads
  // Guards MeasuredPulseWidth between the thread and the readers of measurements. It
  // lives as long as the object, so a reader still holding the object can always lock it.
  std::mutex hListMutex;
  // One entry per counter, by flat counter number; 0 = nothing recorded.
  std::vector<std::uint16_t> MeasuredPulseWidth;

 protected:
  void Execute() override;
};

// Stops every running monitor, as CTR_StopMeasuringPulseWidth does (library unload).
void StopPulseWidthMonitors();

}  // namespace kavrix
