// Switching the library to the simulated host, and choosing the backend at load.
#pragma once

namespace kavrix::platform {
// Makes the simulated host the backend (once; later calls do nothing).
void ActivateSimHost();
}  // namespace kavrix::platform
