// The simulated devices as Windows' device stack answers them, for the test stand-ins
// of SetupAPI, the device files and WinUSB: with those in place the Windows backend
// itself runs against the simulator. Internal, never for applications: on Windows it
// is exported by ordinal only, with no name, and it is hidden everywhere else.
#include "platform/sim/SimDeviceStack.h"

#include <mutex>

#include "platform/sim/SimHost.h"

namespace kavrix::platform {
namespace {
std::mutex g_m;
SimHost* g_stack = nullptr;
}  // namespace

void ReleaseSimDeviceStack() {
  std::lock_guard lock(g_m);
  delete g_stack;
  g_stack = nullptr;
}

}  // namespace kavrix::platform

// One instance for the library's life, apart from the simulated host the library itself
// may use: the stand-ins keep their own opens, as the system keeps its handles.
extern "C" kavrix::platform::Backend* KavrixInternalSimDeviceStack() {
  using namespace kavrix::platform;
  std::lock_guard lock(g_m);
  try {
    if (!g_stack) g_stack = new SimHost();
    return g_stack;
  } catch (...) {
    return nullptr;
  }
}
