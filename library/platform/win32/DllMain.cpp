// Windows: the DLL's load and unload. The run-time support has initialised before
// DllMain is called; the load-time work then runs on the loading thread.
#include <windows.h>

#include "core/Lifetime.h"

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
    // records' strings and arrays. A FreeLibrary (reserved null) also frees the
    // simulator; at process exit the system has already stopped the other threads,
    // perhaps inside it, so it is left alone.
    case DLL_PROCESS_DETACH:
      if (!reserved) {
        kavrix::LibraryUnload();
        __gnu_cxx::__freeres();
      }
      break;
    default: break;
  }
  return TRUE;
}
