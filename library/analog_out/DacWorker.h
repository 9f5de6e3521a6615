// D/A waveform streaming on the devices whose frames the library queues itself: the
// worker that sends the queued 8192-byte blocks to the device, and the checks every
// function of the family shares.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/DeviceTable.h"
#include "core/WorkerThread.h"

namespace kavrix {

inline constexpr std::uint32_t kDACBlockSize = 8192;
inline constexpr std::int32_t kDACSemMaximum = 65535;
inline constexpr std::uint32_t kDACStreamPipe = 0x02;

class TDACWorker : public WorkerThread {
 public:
  ~TDACWorker() override;

  std::int32_t Index = 0;
  // Set by the close before it clears bDACOpen: from then on the worker ends at its
  // done test, whatever the transport does to the record's flags meanwhile.
  std::atomic<bool> bCloseRequested{false};

 protected:
  void Execute() override;

 private:
  // One pass: waits for a wake-up, then sends one block. False when the loop ends.
  bool Pass(TDeviceData& d, std::int64_t& countdown);
};

// Any of the three kinds of D/A stream.
inline bool StreamsDAC(const TDeviceData& d) { return d.bDACStream || d.bDACDIOStream || d.bDACSlowWaveStream; }
inline bool DACBusy(const TDeviceData& d) { return d.bDACOpen || d.bDACClosing; }

// A D/A stream on the digital stream whose failed frame closed the digital stream under
// it: its close has nothing left to close there (the digital stream may since serve
// another open) and ends the D/A stream alone. Cleared by the next open.
void SetDIOStreamDropped(std::uint32_t slot, bool dropped);
bool DIOStreamDropped(std::uint32_t slot);

// Frees the slot's D/A worker, if any (waiting for its thread), and clears WorkerThread.
void FreeDACWorker(std::uint32_t slot);
// Creates and starts the slot's worker; it belongs to the slot until FreeDACWorker.
void StartDACWorker(std::uint32_t slot);

}  // namespace kavrix
