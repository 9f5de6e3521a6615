#include "core/Lifetime.h"

#include "core/DeviceTable.h"
#include "core/Discovery.h"
#include "core/WorkerThread.h"
#include "platform/Platform.h"

namespace kavrix {

void LibraryLoad() {
  try {
    platform::SelectBackend();
    BindWinUSB();
    // A later switch of backend (the simulator's API) binds WinUSB on the new host.
    platform::SetHostChangedHook(&BindWinUSB);
    DiscoverDevices();
  } catch (...) {
    // Loading never reports an error.
  }
}

void LibraryUnload() {
  if (WorkerThread::Running() != 0) return;
  platform::SetHostChangedHook(nullptr);
  platform::ReleaseBackends();
}

}  // namespace kavrix
