// Windows: the DLL's load and unload. The run-time support has initialised before
// DllMain is called; the load-time work then runs on the loading thread.
#include <windows.h>

#include "core/Lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: kavrix::LibraryLoad(); break;
    // Detach needs nothing of ours: the run-time support destroys the device table,
    // which releases the records' strings and arrays.
    default: break;
  }
  return TRUE;
}
