// Starting and ending the continuous-acquisition workers of a slot; shared by the
// callback starts and the ring start.
#pragma once

#include <cstdint>

#include "analog_in/BulkAcquire.h"
#include "kavrix/kavrix.h"

namespace kavrix {

struct ContinuousSetup {
  std::uint32_t BytesPerBuf = 0;
  std::uint32_t BaseBufCount = 0;
  PContCallback Callback = nullptr;
  std::uint32_t Context = 0;
  TBCStyle BCStyle = bsADC;
  bool bCounterControl = false;
  std::uint16_t DivisorA = 0;
  std::uint16_t DivisorB = 0;
};

// Ends and frees workers of the slot that its record no longer points at (a record whose
// capabilities were read again forgets them). For starts, once nothing runs.
void ReleaseForgottenWorkers(std::uint32_t slot);

// Creates both workers for a validated, idle slot, stores them in its record, starts
// them and returns once the device has been told to start.
void StartContinuousWorkers(std::uint32_t slot, const ContinuousSetup& setup);

}  // namespace kavrix
