// The load check of KAVRIX.dll: a console program loads it with LoadLibraryA on the
// native backend, calls exports under their plain, underscore and VB names through
// GetProcAddress, and unloads it. Run where the machine has none of the family's
// devices (under wine), so every answer is the one for an empty device table.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

namespace {

using GetDevicesFn = unsigned(WINAPI*)();
using CloseDeviceFn = unsigned(WINAPI*)(unsigned);
using QueryDeviceInfoFn = unsigned(WINAPI*)(unsigned, unsigned*, unsigned*, char*, unsigned*, unsigned*);
using PnpFn = unsigned(WINAPI*)(unsigned, unsigned char*, unsigned*);
using SelectFn = unsigned(WINAPI*)(UINT_PTR, UINT_PTR, UINT_PTR, UINT_PTR, UINT_PTR, UINT_PTR, UINT_PTR);

int failures = 0;

template <typename Fn>
Fn Entry(HMODULE m, const char* name) {
  auto p = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
  if (!p) {
    std::printf("loadcheck: %s is not exported\n", name);
    ++failures;
  }
  return p;
}

void Expect(const char* what, unsigned got, unsigned expected) {
  if (got == expected) return;
  std::printf("loadcheck: %s answered %u (0x%08X), expected %u\n", what, got, got, expected);
  ++failures;
}

}  // namespace

int main() {
  HMODULE m = LoadLibraryA("KAVRIX.dll");
  if (!m) {
    std::printf("loadcheck: LoadLibraryA(KAVRIX.dll) failed, error %lu\n", GetLastError());
    return 1;
  }
  for (const char* name : {"GetDevices", "_GetDevices", "VBGetDevices"})
    if (auto fn = Entry<GetDevicesFn>(m, name)) Expect(name, fn(), 0);
  // Slot 0 was never claimed: discovery found nothing while the DLL loaded.
  for (const char* name : {"QueryDeviceInfo", "_QueryDeviceInfo", "VBQueryDeviceInfo"}) {
    unsigned pid = 0, size = 0, dio = 0, counters = 0;
    if (auto fn = Entry<QueryDeviceInfoFn>(m, name))
      Expect(name, fn(0, &pid, &size, nullptr, &dio, &counters), ERROR_FILE_NOT_FOUND);
  }
  for (const char* name : {"KAVRIX_QuerySimplePNPData", "_KAVRIX_GetPNPData", "VBKAVRIX_QuerySimplePNPData"}) {
    unsigned char data[64] = {};
    unsigned size = sizeof data;
    if (auto fn = Entry<PnpFn>(m, name)) Expect(name, fn(0, data, &size), ERROR_FILE_NOT_FOUND);
  }
  for (const char* name : {"SelectDeviceViaUI", "_SelectDeviceViaUI", "VBSelectDeviceViaUI"})
    if (auto fn = Entry<SelectFn>(m, name)) Expect(name, fn(1, 2, 3, 4, 5, 6, 7), ERROR_NOT_SUPPORTED);
  if (auto close = Entry<CloseDeviceFn>(m, "KAVRIX_CloseDevice")) {
    Expect("KAVRIX_CloseDevice(0)", close(0), ERROR_INVALID_HANDLE);
    Expect("KAVRIX_CloseDevice(32)", close(32), ERROR_INVALID_INDEX);
  }
  if (!FreeLibrary(m)) {
    std::printf("loadcheck: FreeLibrary failed, error %lu\n", GetLastError());
    ++failures;
  } else if (GetModuleHandleA("KAVRIX.dll")) {
    std::printf("loadcheck: KAVRIX.dll is still loaded after FreeLibrary\n");
    ++failures;
  }
  if (failures == 0) std::printf("loadcheck: KAVRIX.dll loads on the native backend, answers and unloads\n");
  return failures == 0 ? 0 : 1;
}
