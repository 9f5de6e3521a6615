// WinUSB, bound by name at run time: the library must load on systems without it, so
// nothing links against WinUSB.dll. The types are the system's own layouts, declared
// here so that the binding does not depend on the cross headers' WinUSB support.
#pragma once

#include <windows.h>

#include <cstdint>

namespace kavrix::platform::win32 {

using WinUsbInterfaceHandle = void*;

#pragma pack(push, 1)
// WINUSB_SETUP_PACKET: passed by value, 8 bytes.
struct WinUsbSetupPacket {
  std::uint8_t RequestType;
  std::uint8_t Request;
  std::uint16_t Value;
  std::uint16_t Index;
  std::uint16_t Length;
};
// USB_INTERFACE_DESCRIPTOR, as the device sends it.
struct UsbInterfaceDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint8_t bInterfaceNumber;
  std::uint8_t bAlternateSetting;
  std::uint8_t bNumEndpoints;
  std::uint8_t bInterfaceClass;
  std::uint8_t bInterfaceSubClass;
  std::uint8_t bInterfaceProtocol;
  std::uint8_t iInterface;
};
#pragma pack(pop)

// WINUSB_PIPE_INFORMATION: natural alignment, the pipe type is a 32-bit enumeration.
struct WinUsbPipeInformation {
  std::uint32_t PipeType;
  std::uint8_t PipeId;
  std::uint16_t MaximumPacketSize;
  std::uint8_t Interval;
};

static_assert(sizeof(WinUsbSetupPacket) == 8);
static_assert(sizeof(UsbInterfaceDescriptor) == 9);
static_assert(sizeof(WinUsbPipeInformation) == 12);

using WinUsbInitializeFn = BOOL(WINAPI*)(HANDLE, WinUsbInterfaceHandle*);
using WinUsbFreeFn = BOOL(WINAPI*)(WinUsbInterfaceHandle);
using WinUsbControlTransferFn = BOOL(WINAPI*)(WinUsbInterfaceHandle, WinUsbSetupPacket, PUCHAR, ULONG, PULONG,
                                              LPOVERLAPPED);
using WinUsbGetDescriptorFn = BOOL(WINAPI*)(WinUsbInterfaceHandle, UCHAR, UCHAR, USHORT, PUCHAR, ULONG, PULONG);
using WinUsbQueryInterfaceSettingsFn = BOOL(WINAPI*)(WinUsbInterfaceHandle, UCHAR, UsbInterfaceDescriptor*);
using WinUsbQueryPipeFn = BOOL(WINAPI*)(WinUsbInterfaceHandle, UCHAR, UCHAR, WinUsbPipeInformation*);
using WinUsbPipeTransferFn = BOOL(WINAPI*)(WinUsbInterfaceHandle, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
using WinUsbAbortPipeFn = BOOL(WINAPI*)(WinUsbInterfaceHandle, UCHAR);

// The entry points the library uses: the eight it cannot work without, and the abort of a
// pipe, which ends a transfer stuck on a device that never answers (null when the DLL
// lacks it: the transfers then run until they end by themselves).
struct WinUsbApi {
  WinUsbInitializeFn Initialize = nullptr;
  WinUsbFreeFn Free = nullptr;
  WinUsbControlTransferFn ControlTransfer = nullptr;
  WinUsbGetDescriptorFn GetDescriptor = nullptr;
  WinUsbQueryInterfaceSettingsFn QueryInterfaceSettings = nullptr;
  WinUsbQueryPipeFn QueryPipe = nullptr;
  WinUsbPipeTransferFn WritePipe = nullptr;
  WinUsbPipeTransferFn ReadPipe = nullptr;
  WinUsbAbortPipeFn AbortPipe = nullptr;
};

// Loads WinUSB.dll and looks up the entry points; null when the DLL or any entry point
// is missing. Once bound, the same table is answered again and the DLL stays loaded.
const WinUsbApi* BindWinUsbDll();

}  // namespace kavrix::platform::win32
