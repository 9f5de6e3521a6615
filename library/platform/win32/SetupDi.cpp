#include "platform/win32/SetupDi.h"

#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace kavrix::platform::win32 {
namespace {

GUID ToGuid(const Guid& g) {
  GUID out{};
  out.Data1 = g.Data1;
  out.Data2 = g.Data2;
  out.Data3 = g.Data3;
  std::memcpy(out.Data4, g.Data4, sizeof out.Data4);
  return out;
}

// The device information set is destroyed on every way out, exceptions included.
struct DeviceInfoSet {
  HDEVINFO set;
  ~DeviceInfoSet() {
    if (set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set);
  }
};

// The detail record of the 64-bit layout: a 32-bit size field, then the path. The size
// field must say 8 (the record's size with its padding), whatever the buffer's size.
constexpr DWORD kDetailRecordSize = 8;
constexpr std::size_t kPathOffset = sizeof(DWORD);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == kPathOffset);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == kDetailRecordSize);

// The path of one interface; false when the system will not describe it.
bool InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, std::string& path) {
  DWORD required = 0;
  ::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
  if (required <= kPathOffset) return false;
  auto buffer = std::make_unique<std::uint8_t[]>(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
  detail->cbSize = kDetailRecordSize;
  if (!::SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, nullptr)) return false;
  const char* text = reinterpret_cast<const char*>(buffer.get() + kPathOffset);
  path.assign(text, ::strnlen(text, required - kPathOffset));
  return true;
}

}  // namespace

std::vector<std::string> EnumerateInterfacePaths(const Guid& guid) {
  const GUID classGuid = ToGuid(guid);
  DeviceInfoSet devices{::SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
  std::vector<std::string> paths;
  if (devices.set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiEnumDeviceInterfaces(devices.set, nullptr, &classGuid, member, &iface)) break;
    std::string path;
    if (InterfacePath(devices.set, iface, path)) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace kavrix::platform::win32
