// Ring acquisition: continuous acquisition whose callback copies every block into a
// ring of samples kept for the slot, which ADC_ReadData empties scan by scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/Sync.h"

namespace kavrix {

struct TRingAcqData {
  std::vector<std::uint16_t> RingBuffer;
  std::atomic<std::uint32_t> iNextRead{0};
  std::atomic<std::uint32_t> iNextWrite{0};
  Semaphore hSem{0, 1};
  // Samples written and read since the start. The positions alone cannot tell a full
  // ring from an empty one, nor see the writer lap the reader; these can.
  std::atomic<std::uint64_t> TotalWritten{0};
  std::atomic<std::uint64_t> WriteEnd{0};  // TotalWritten once the block being written is in
  std::uint64_t TotalRead = 0;      // the reader's own
  std::uint32_t BlockSamples = 0;   // the most one callback writes
  // The reader's scratch for a scan that runs over the ring's end and is too large for
  // the block on the stack it is put together in otherwise.
  std::vector<std::uint16_t> Scans;
};

// The ring of a slot, if any; created by the first ring start.
TRingAcqData* RingOf(std::uint32_t slot);
// Frees the slot's ring record and clears pRingAcqData (the acquisition has ended).
void FreeRing(std::uint32_t slot);

}  // namespace kavrix
