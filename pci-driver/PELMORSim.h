// Control interface of the stand-in PELMOR library: loads a set of simulated
// cards, raises their interrupts and reports what the programs did to them.
// Only the stand-in has these; programs never call them, tests and demos do.
//
// Card file (PELMOR_SIM_CARDS=path, or pelmor_sim_load): JSON, see docs/pci-tools.md.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PELMOR.h"

#ifdef __cplusplus
extern "C" {
#endif

// Replaces every card (pending waits end with last error 995). A null text
// loads the default set. 0 on success, -1 with pelmor_sim_last_error() set.
PELMOR_API int pelmor_sim_load(const char* json);
PELMOR_API const char* pelmor_sim_last_error(void);
// Raises one interrupt; for change-of-state cards Data (3 bytes a group, Groups
// groups) becomes the card's change-of-state data first when not null.
PELMOR_API int pelmor_sim_irq(int32_t CardNum, const uint8_t* Data, int32_t Groups);
// Number of threads blocked in WaitForIRQ/COSWaitForIRQ on the card (-1: all cards).
PELMOR_API int pelmor_sim_waiters(int32_t CardNum);
// The card's observable state as one JSON object (register writes, watchdog
// calls, ...), or the library's when CardNum is -1. Returns the size needed.
PELMOR_API size_t pelmor_sim_state(int32_t CardNum, char* Buf, size_t Cap);

#ifdef __cplusplus
}
#endif
