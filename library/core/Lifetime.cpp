#include "core/Lifetime.h"

#include "core/DeviceTable.h"
#include "core/Discovery.h"
#include "core/TransferWatch.h"
#include "core/Transport.h"
#include "core/WorkerThread.h"
#include "platform/Platform.h"
#include "platform/Trace.h"

namespace kavrix {

namespace {
// Made at load, before any family's store of workers, so destroyed after them: a release
// that the unload put off because workers still ran (their owners end them after the
// unload hook, cutting short what the device does not answer) happens once they have.
struct DeferredRelease {
  bool pending = false;
  ~DeferredRelease() {
    if (pending && WorkerThread::Running() == 0) {
      platform::SetHostChangedHook(nullptr);
      platform::ReleaseBackends();
    }
  }
};
DeferredRelease& Deferred() {
  static DeferredRelease deferred;
  return deferred;
}
}  // namespace

void LibraryLoad() {
  try {
    Deferred();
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
  if (WorkerThread::Running() != 0) {
    Deferred().pending = true;
    return;
  }
  platform::SetHostChangedHook(nullptr);
  platform::ReleaseBackends();
}

}  // namespace kavrix
