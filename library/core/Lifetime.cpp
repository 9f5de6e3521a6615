#include "core/Lifetime.h"

#include "core/DeviceTable.h"
#include "core/Discovery.h"
#include "core/TransferWatch.h"
#include "core/Transport.h"
#include "core/WorkerThread.h"
#include "platform/Platform.h"
#include "platform/Trace.h"

namespace kavrix {

void LibraryLoad() {
  try {
    platform::SetTraceDeviceIndex(&SlotOfHandle);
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
  // Workers still running are ended by their owners' destructors after this; a transfer
  // of theirs that the device never answers is cut short at once.
  TransferWatch::SetUnloading();
  if (WorkerThread::Running() != 0) return;
  platform::SetHostChangedHook(nullptr);
  platform::ReleaseBackends();
}

}  // namespace kavrix
