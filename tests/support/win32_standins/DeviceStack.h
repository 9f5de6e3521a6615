// The part of the stand-in Windows USB stack that both stand-in DLLs share: the
// simulated devices' stack inside the library that calls, and the device files opened
// on it. Lives in the stand-in setupapi.dll; the stand-in WinUSB.dll imports it.
#pragma once

#include <windows.h>

#include "platform/Platform.h"

namespace kavrix::standin {

// The simulated device stack of the library module that contains `address` (a return
// address into its code), or null when that module has none (a program that links the
// library's objects, not the library).
platform::Backend* StackOfCaller(const void* address);

// Puts the device-file stand-ins in the import table of the module that contains
// `address`, once per loaded image.
void InterposeDeviceFiles(const void* address);

}  // namespace kavrix::standin

// A device file of the stand-in: its device stack and its open there. False (with
// ERROR_INVALID_HANDLE) for any other handle.
// The simulated device stack of the library loaded under this name, or null.
extern "C" kavrix::platform::Backend* KavrixStandInLibraryStack(const char* name);
extern "C" BOOL KavrixStandInDeviceFile(HANDLE file, kavrix::platform::Backend** stack,
                                        kavrix::platform::Handle* open);
