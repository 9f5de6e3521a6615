#include "DeviceStack.h"

#include <cstring>
#include <map>
#include <mutex>

namespace kavrix::standin {
namespace {

using platform::Backend;

HMODULE ModuleAt(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
    return nullptr;
  return module;
}

Backend* StackOf(HMODULE module) {
  if (!module) return nullptr;
  using Entry = Backend* (*)();
  auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(module, MAKEINTRESOURCEA(KAVRIX_SIM_DEVICE_STACK_ORDINAL))));
  return entry ? entry() : nullptr;
}

// A device file: a handle of the system's own (an event nobody waits on), so that its
// value can never be another handle's, mapped to its open on the device stack.
struct DeviceFile {
  Backend* stack;
  platform::Handle open;
};
std::mutex g_m;
std::map<HANDLE, DeviceFile> g_files;

bool FindFile(HANDLE h, DeviceFile& out) {
  std::lock_guard lock(g_m);
  auto it = g_files.find(h);
  if (it == g_files.end()) return false;
  out = it->second;
  return true;
}

// The system's own functions, as they were in the import table before the stand-ins.
decltype(&::CreateFileA) g_realCreateFileA = nullptr;
decltype(&::CloseHandle) g_realCloseHandle = nullptr;
decltype(&::DeviceIoControl) g_realDeviceIoControl = nullptr;
decltype(&::CancelIoEx) g_realCancelIoEx = nullptr;

bool IsDevicePath(LPCSTR path) { return path && ::_strnicmp(path, "\\\\?\\usb#", 8) == 0; }

HANDLE WINAPI StandInCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (!IsDevicePath(path))
    return g_realCreateFileA(path, access, share, security, disposition, flags, templateFile);
  Backend* stack = StackOfCaller(__builtin_return_address(0));
  if (!stack) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A device opens only as an existing file, and the driver takes requests only on a
  // handle that may read and write.
  if (disposition != OPEN_EXISTING || (access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool shared = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) != 0;
  const platform::Handle open = stack->OpenDevicePath(path, shared, (flags & FILE_FLAG_OVERLAPPED) != 0);
  if (open == platform::kInvalidHandle) return INVALID_HANDLE_VALUE;
  HANDLE token = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!token) {
    const DWORD error = ::GetLastError();
    stack->CloseHandle(open);
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard lock(g_m);
  g_files[token] = DeviceFile{stack, open};
  return token;
}

BOOL WINAPI StandInCloseHandle(HANDLE h) {
  DeviceFile file{};
  {
    std::lock_guard lock(g_m);
    auto it = g_files.find(h);
    if (it != g_files.end()) {
      file = it->second;
      g_files.erase(it);
    }
  }
  if (file.stack) file.stack->CloseHandle(file.open);
  return g_realCloseHandle(h);
}

// The legacy driver answers every request at once: a request that succeeds completes
// its OVERLAPPED record (status, byte count, event) the way the system does for an
// overlapped request that ended before the call returned, so the caller's
// GetOverlappedResult (the system's own) reads it back.
BOOL WINAPI StandInDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen,
                                   LPDWORD returned, LPOVERLAPPED overlapped) {
  DeviceFile file{};
  if (!FindFile(h, file)) return g_realDeviceIoControl(h, code, in, inLen, out, outLen, returned, overlapped);
  std::uint32_t n = 0;
  if (!file.stack->DeviceIoControl(file.open, code, in, inLen, out, outLen, &n)) return FALSE;
  if (returned) *returned = n;
  if (overlapped) {
    overlapped->Internal = 0;  // STATUS_SUCCESS
    overlapped->InternalHigh = n;
    if (overlapped->hEvent) ::SetEvent(overlapped->hEvent);
  }
  return TRUE;
}

// A request waiting in the driver (a device that never answers) ends with
// ERROR_OPERATION_ABORTED in the thread that made it, as a cancelled overlapped request
// does; the cancel fails with ERROR_NOT_FOUND when nothing was pending.
BOOL WINAPI StandInCancelIoEx(HANDLE h, LPOVERLAPPED overlapped) {
  DeviceFile file{};
  if (!FindFile(h, file)) return g_realCancelIoEx(h, overlapped);
  return file.stack->CancelIoEx(file.open) ? TRUE : FALSE;
}

// The kernel32 imports the Windows backend uses on device files.
struct Interposed {
  const char* name;
  void* standIn;
  void** real;
};
const Interposed kInterposed[] = {
    {"CreateFileA", reinterpret_cast<void*>(&StandInCreateFileA), reinterpret_cast<void**>(&g_realCreateFileA)},
    {"CloseHandle", reinterpret_cast<void*>(&StandInCloseHandle), reinterpret_cast<void**>(&g_realCloseHandle)},
    {"DeviceIoControl", reinterpret_cast<void*>(&StandInDeviceIoControl),
     reinterpret_cast<void**>(&g_realDeviceIoControl)},
    {"CancelIoEx", reinterpret_cast<void*>(&StandInCancelIoEx), reinterpret_cast<void**>(&g_realCancelIoEx)},
};

void Patch(void** slot, void* value) {
  DWORD old = 0;
  if (!::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
  *slot = value;
  ::VirtualProtect(slot, sizeof *slot, old, &old);
}

// Replaces the kernel32 entries named in kInterposed in the module's import address
// table; the table of names beside it says which slot is which.
void PatchImports(HMODULE module) {
  auto* base = reinterpret_cast<std::uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (::_stricmp(reinterpret_cast<const char*>(base + imp->Name), "kernel32.dll") != 0) continue;
    if (imp->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      for (const Interposed& row : kInterposed) {
        if (std::strcmp(name, row.name) != 0) continue;
        void** slot = reinterpret_cast<void**>(&slots->u1.Function);
        if (*slot == row.standIn) break;
        if (!*row.real) *row.real = *slot;
        Patch(slot, row.standIn);
        break;
      }
    }
  }
}

}  // namespace

Backend* StackOfCaller(const void* address) { return StackOf(ModuleAt(address)); }

void InterposeDeviceFiles(const void* address) {
  HMODULE module = ModuleAt(address);
  if (!module || !StackOf(module)) return;
  std::lock_guard lock(g_m);
  PatchImports(module);
}

}  // namespace kavrix::standin

extern "C" kavrix::platform::Backend* KavrixStandInLibraryStack(const char* name) {
  return kavrix::standin::StackOf(::GetModuleHandleA(name));
}

extern "C" BOOL KavrixStandInDeviceFile(HANDLE file, kavrix::platform::Backend** stack,
                                        kavrix::platform::Handle* open) {
  kavrix::standin::DeviceFile f{};
  if (!kavrix::standin::FindFile(file, f)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *stack = f.stack;
  *open = f.open;
  return TRUE;
}
