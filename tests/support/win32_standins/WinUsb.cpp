// The stand-in WinUSB.dll: the eight entry points the library binds by name, answered
// by the simulated device stack behind the stand-in device files. An interface handle
// is a pointer into this DLL's memory, as the system's is.
#include <windows.h>

#include <mutex>
#include <set>

#include "DeviceStack.h"
#include "platform/win32/WinUsb.h"

namespace {

using kavrix::platform::Backend;
using kavrix::platform::Handle;
using kavrix::platform::win32::UsbInterfaceDescriptor;
using kavrix::platform::win32::WinUsbPipeInformation;
using kavrix::platform::win32::WinUsbSetupPacket;

struct Interface {
  Backend* stack;
  Handle open;
};
std::mutex g_m;
std::set<Interface*> g_interfaces;

BOOL Fail(DWORD code) {
  ::SetLastError(code);
  return FALSE;
}

// A live interface of ours, or null with ERROR_INVALID_HANDLE.
Interface* Live(void* h) {
  std::lock_guard lock(g_m);
  auto* i = static_cast<Interface*>(h);
  if (g_interfaces.count(i)) return i;
  ::SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// The library waits for every transfer itself; an OVERLAPPED record is not expected.
bool Synchronous(LPOVERLAPPED overlapped) {
  if (!overlapped) return true;
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

// A pipe transfer of the stack's (WinUsbReadPipe or WinUsbWritePipe) on a live interface,
// done before the call returns; the count moved goes to the caller's transferred.
template <typename Transfer>
BOOL PipeTransfer(void* iface, LPOVERLAPPED overlapped, PULONG transferred, Transfer transfer) {
  Interface* i = Live(iface);
  if (!i || !Synchronous(overlapped)) return FALSE;
  std::uint32_t n = 0;
  const BOOL ok = transfer(*i, &n);
  if (transferred) *transferred = n;
  return ok;
}
}  // namespace

// A bench without WinUSB is a system without WinUSB.dll: the load fails.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  Backend* stack = KavrixStandInLibraryStack("KAVRIX.dll");
  return !stack || stack->BindWinUsb();
}

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE file, void** iface) {
  Backend* stack = nullptr;
  Handle open = 0;
  if (!iface) return Fail(ERROR_INVALID_PARAMETER);
  if (!KavrixStandInDeviceFile(file, &stack, &open)) return FALSE;
  Handle winusb = 0;
  if (!stack->WinUsbInitialize(open, &winusb)) return FALSE;
  auto* i = new Interface{stack, winusb};
  std::lock_guard lock(g_m);
  g_interfaces.insert(i);
  *iface = i;
  return TRUE;
}

BOOL WINAPI WinUsb_Free(void* iface) {
  Interface* i = nullptr;
  {
    std::lock_guard lock(g_m);
    auto it = g_interfaces.find(static_cast<Interface*>(iface));
    if (it == g_interfaces.end()) return Fail(ERROR_INVALID_HANDLE);
    i = *it;
    g_interfaces.erase(it);
  }
  const BOOL ok = i->stack->WinUsbFree(i->open);
  delete i;
  return ok;
}

BOOL WINAPI WinUsb_ControlTransfer(void* iface, WinUsbSetupPacket setup, PUCHAR buffer, ULONG length,
                                   PULONG transferred, LPOVERLAPPED overlapped) {
  Interface* i = Live(iface);
  if (!i || !Synchronous(overlapped)) return FALSE;
  std::uint32_t n = 0;
  const kavrix::platform::SetupPacket s{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
  const BOOL ok = i->stack->WinUsbControlTransfer(i->open, s, buffer, length, &n);
  if (transferred) *transferred = n;
  return ok;
}

BOOL WINAPI WinUsb_GetDescriptor(void* iface, UCHAR type, UCHAR index, USHORT language, PUCHAR buffer, ULONG length,
                                 PULONG transferred) {
  Interface* i = Live(iface);
  if (!i) return FALSE;
  std::uint32_t n = 0;
  const BOOL ok = i->stack->WinUsbGetDescriptor(i->open, type, index, language, buffer, length, &n);
  if (transferred) *transferred = n;
  return ok;
}

BOOL WINAPI WinUsb_QueryInterfaceSettings(void* iface, UCHAR alternate, UsbInterfaceDescriptor* out) {
  Interface* i = Live(iface);
  if (!i) return FALSE;
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  kavrix::platform::InterfaceInfo info;
  if (!i->stack->WinUsbQueryInterfaceSettings(i->open, alternate, &info)) return FALSE;
  *out = UsbInterfaceDescriptor{9, 4, info.InterfaceNumber, info.AlternateSetting, info.NumEndpoints, 0xFF, 0, 0, 0};
  return TRUE;
}

BOOL WINAPI WinUsb_QueryPipe(void* iface, UCHAR alternate, UCHAR pipeIndex, WinUsbPipeInformation* out) {
  Interface* i = Live(iface);
  if (!i) return FALSE;
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  kavrix::platform::PipeInfo p;
  if (!i->stack->WinUsbQueryPipe(i->open, alternate, pipeIndex, &p)) return FALSE;
  *out = WinUsbPipeInformation{p.PipeType, p.PipeId, p.MaximumPacketSize, p.Interval};
  return TRUE;
}

BOOL WINAPI WinUsb_WritePipe(void* iface, UCHAR pipeId, PUCHAR buffer, ULONG length, PULONG transferred,
                             LPOVERLAPPED overlapped) {
  return PipeTransfer(iface, overlapped, transferred, [&](Interface& i, std::uint32_t* n) {
    return i.stack->WinUsbWritePipe(i.open, pipeId, buffer, length, n);
  });
}

BOOL WINAPI WinUsb_ReadPipe(void* iface, UCHAR pipeId, PUCHAR buffer, ULONG length, PULONG transferred,
                            LPOVERLAPPED overlapped) {
  return PipeTransfer(iface, overlapped, transferred, [&](Interface& i, std::uint32_t* n) {
    return i.stack->WinUsbReadPipe(i.open, pipeId, buffer, length, n);
  });
}

// Every transfer pending on the pipe, in any thread, ends with ERROR_OPERATION_ABORTED.
BOOL WINAPI WinUsb_AbortPipe(void* iface, UCHAR pipeId) {
  Interface* i = Live(iface);
  if (!i) return FALSE;
  return i->stack->WinUsbAbortPipe(i->open, pipeId) ? TRUE : FALSE;
}

}  // extern "C"
