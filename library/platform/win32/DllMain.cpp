// Windows: the DLL's load and unload. The run-time support has initialised before
// DllMain is called; the load-time work then runs on the loading thread.
#include <windows.h>

#include "core/Lifetime.h"
#include "platform/win32/Threads.h"

// The C++ run-time is linked into the DLL; its exception-handling reserve (about 70 KB,
// kept for throwing when memory runs out) is made when the DLL loads and, unless handed
// back here, lost at every unload.
namespace __gnu_cxx {
void __freeres() noexcept;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: kavrix::LibraryLoad(); break;
    // After DllMain the run-time support destroys the device table, which releases the
    // records' strings and arrays, and the stores of workers, which end the workers still
    // running. A FreeLibrary (reserved null) holds the loader lock throughout: a worker
    // is waited for until it has left the library's code, not until it has ended, and
    // the simulator is freed once no worker is inside it. At process exit the system has
    // already stopped the other threads, perhaps inside the simulator, so it is left
    // alone, and nothing waits for a worker.
    case DLL_PROCESS_DETACH:
      if (!reserved) {
        kavrix::platform::win32::UnloadingUnderLoaderLock();
        kavrix::LibraryUnload();
        __gnu_cxx::__freeres();
      } else {
        kavrix::platform::win32::OtherThreadsStoppedBySystem();
      }
      break;
    default: break;
  }
  return TRUE;
}
