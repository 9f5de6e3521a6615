#include "platform/win32/WinUsb.h"

#include <mutex>

namespace kavrix::platform::win32 {
namespace {

std::mutex g_bindMutex;
WinUsbApi g_api;
bool g_bound = false;

// GetProcAddress answers a generic function pointer; the cast through void(*)() is the
// one the compiler accepts as deliberate.
template <typename Fn>
bool Lookup(HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  return out != nullptr;
}

}  // namespace

const WinUsbApi* BindWinUsbDll() {
  std::lock_guard lock(g_bindMutex);
  if (g_bound) return &g_api;
  HMODULE module = ::LoadLibraryA("WinUSB.dll");
  if (!module) return nullptr;
  // In the order the library has always looked them up. A WinUSB.dll that lacks one of
  // them cannot serve the WinUSB path: calling through a null entry would crash.
  WinUsbApi api;
  if (!Lookup(module, "WinUsb_Initialize", api.Initialize) || !Lookup(module, "WinUsb_Free", api.Free) ||
      !Lookup(module, "WinUsb_ControlTransfer", api.ControlTransfer) ||
      !Lookup(module, "WinUsb_GetDescriptor", api.GetDescriptor) ||
      !Lookup(module, "WinUsb_QueryInterfaceSettings", api.QueryInterfaceSettings) ||
      !Lookup(module, "WinUsb_QueryPipe", api.QueryPipe) || !Lookup(module, "WinUsb_WritePipe", api.WritePipe) ||
      !Lookup(module, "WinUsb_ReadPipe", api.ReadPipe))
    return nullptr;
  Lookup(module, "WinUsb_AbortPipe", api.AbortPipe);
  g_api = api;
  g_bound = true;
  return &g_api;
}

}  // namespace kavrix::platform::win32
