// The stand-in setupapi.dll: the four calls of device-interface enumeration, answered
// from the simulated devices of the library that calls. Its first enumeration also
// puts the device-file stand-ins in that library's imports: the library opens only
// paths it has enumerated.
#include <windows.h>
// These are the definitions of the functions the header declares.
#define _SETUPAPI_
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceStack.h"

namespace {

// A device information set: the interface paths present when it was made.
struct InfoSet {
  GUID guid;
  std::vector<std::string> paths;
};

kavrix::platform::Guid ToGuid(const GUID& g) {
  kavrix::platform::Guid out{};
  out.Data1 = g.Data1;
  out.Data2 = g.Data2;
  out.Data3 = g.Data3;
  std::memcpy(out.Data4, g.Data4, sizeof out.Data4);
  return out;
}

BOOL Fail(DWORD code) {
  ::SetLastError(code);
  return FALSE;
}

InfoSet* SetOf(HDEVINFO set) {
  return set && set != INVALID_HANDLE_VALUE ? static_cast<InfoSet*>(set) : nullptr;
}

}  // namespace

extern "C" {

// Only what the library asks: the present interfaces of one class.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
  const void* caller = __builtin_return_address(0);
  if (!classGuid || enumerator || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  kavrix::standin::InterposeDeviceFiles(caller);
  auto* set = new InfoSet{*classGuid, {}};
  if (auto* stack = kavrix::standin::StackOfCaller(caller)) set->paths = stack->ListInterfacePaths(ToGuid(*classGuid));
  return set;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  InfoSet* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  delete s;
  return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* classGuid, DWORD member,
                                        PSP_DEVICE_INTERFACE_DATA iface) {
  InfoSet* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (device || !classGuid || !iface) return Fail(ERROR_INVALID_PARAMETER);
  if (iface->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (std::memcmp(classGuid, &s->guid, sizeof(GUID)) != 0 || member >= s->paths.size())
    return Fail(ERROR_NO_MORE_ITEMS);
  iface->InterfaceClassGuid = s->guid;
  iface->Flags = SPINT_ACTIVE;
  iface->Reserved = member + 1;
  return TRUE;
}

// With no record, or one too small, the size needed and ERROR_INSUFFICIENT_BUFFER; a
// record whose size field is not the structure's own is refused, as the system does.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA iface,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                                             PSP_DEVINFO_DATA device) {
  InfoSet* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!iface || iface->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || iface->Reserved == 0 ||
      iface->Reserved > s->paths.size())
    return Fail(ERROR_INVALID_PARAMETER);
  if (device) return Fail(ERROR_INVALID_PARAMETER);
  const std::string& path = s->paths[iface->Reserved - 1];
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (required) *required = needed;
  if (!detail) return Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

}  // extern "C"
