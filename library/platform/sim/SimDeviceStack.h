// The simulated device stack that the test stand-ins of Windows' USB stack reach.
#pragma once

#include "platform/Platform.h"

namespace kavrix::platform {
// At unload, before the simulator goes: frees the stand-ins' device stack.
void ReleaseSimDeviceStack();
}  // namespace kavrix::platform

// The device stack (created on first use), or null when it cannot be made.
extern "C" kavrix::platform::Backend* KavrixInternalSimDeviceStack();
