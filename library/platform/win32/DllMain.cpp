// Windows: the DLL's load and unload. The run-time support has initialised before
// DllMain is called; the load-time work then runs on the loading thread.
#include <windows.h>

#include "core/Lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: kavrix::LibraryLoad(); break;
    case DLL_PROCESS_DETACH: kavrix::LibraryUnload(); break;
    default: break;
  }
  return TRUE;
}
