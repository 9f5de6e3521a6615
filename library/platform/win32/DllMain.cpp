// Windows: the DLL's load and unload. The run-time support has initialised before
// DllMain is called; the load-time work then runs on the loading thread.
#include <windows.h>

#include "core/Lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: kavrix::LibraryLoad(); break;
    // After DllMain the run-time support destroys the device table, which releases the
    // records' strings and arrays. A FreeLibrary (reserved null) also frees the
    // simulator; at process exit the system has already stopped the other threads,
    // perhaps inside it, so it is left alone.
    case DLL_PROCESS_DETACH:
      if (!reserved) kavrix::LibraryUnload();
      break;
    default: break;
  }
  return TRUE;
}
