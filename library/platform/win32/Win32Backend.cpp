// The real Windows backend: each call of the seam is the one system call it names.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/Platform.h"
#include "platform/win32/SetupDi.h"
#include "platform/win32/WinUsb.h"

namespace kavrix::platform {
namespace {

using win32::WinUsbInterfaceHandle;

HANDLE ToHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

bool Fail(DWORD code) {
  ::SetLastError(code);
  return false;
}

class Win32Backend final : public Backend {
 public:
  std::vector<std::string> ListInterfacePaths(const Guid& guid) override {
    return win32::EnumerateInterfacePaths(guid);
  }

  Handle OpenDevicePath(const std::string& path, bool shared, bool overlapped) override {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr, OPEN_EXISTING,
                             overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    return reinterpret_cast<Handle>(h);
  }

  bool CloseHandle(Handle h) override {
    if (!IsFileHandle(h)) return Fail(ERROR_INVALID_HANDLE);
    return ::CloseHandle(ToHandle(h)) != 0;
  }

  // The device handles are opened for overlapped I/O, and the callers read the answer
  // at once, so each request is waited for here: an event per request and a blocking
  // GetOverlappedResult. (Without an OVERLAPPED record an overlapped handle gives no
  // guarantee that the request has ended when the call returns.)
  bool DeviceIoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
                       std::uint32_t* returned) override {
    if (returned) *returned = 0;
    if (!IsFileHandle(h)) return Fail(ERROR_INVALID_HANDLE);
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return false;
    DWORD n = 0;
    BOOL ok = ::DeviceIoControl(ToHandle(h), code, in, inLen, out, outLen, &n, &ov);
    if (ok || ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(ToHandle(h), &ov, &n, TRUE);
    const DWORD error = ::GetLastError();
    ::CloseHandle(ov.hEvent);
    if (returned) *returned = n;
    if (!ok) ::SetLastError(error);
    return ok != 0;
  }

  bool BindWinUsb() override {
    const win32::WinUsbApi* api = win32::BindWinUsbDll();
    api_ = api;
    return api != nullptr;
  }

  bool WinUsbInitialize(Handle file, Handle* iface) override {
    const win32::WinUsbApi* api = api_;
    if (!api) return Fail(ERROR_NOT_SUPPORTED);
    if (!IsFileHandle(file)) return Fail(ERROR_INVALID_HANDLE);
    WinUsbInterfaceHandle h = nullptr;
    if (!api->Initialize(ToHandle(file), &h)) return false;
    const auto value = reinterpret_cast<Handle>(h);
    {
      std::lock_guard lock(m_);
      interfaces_.insert(value);
    }
    *iface = value;
    return true;
  }

  bool WinUsbFree(Handle iface) override {
    const win32::WinUsbApi* api = api_;
    if (!api) return Fail(ERROR_NOT_SUPPORTED);
    {
      std::lock_guard lock(m_);
      if (interfaces_.erase(iface) == 0) return Fail(ERROR_INVALID_HANDLE);
    }
    return api->Free(Iface(iface)) != 0;
  }

  bool WinUsbControlTransfer(Handle iface, SetupPacket setup, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* transferred) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    const win32::WinUsbSetupPacket packet{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    ULONG n = 0;
    const BOOL ok = api->ControlTransfer(Iface(iface), packet, buffer, length, &n, nullptr);
    if (transferred) *transferred = n;
    return ok != 0;
  }

  bool WinUsbGetDescriptor(Handle iface, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                           std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    ULONG n = 0;
    const BOOL ok = api->GetDescriptor(Iface(iface), type, index, language, buffer, length, &n);
    if (transferred) *transferred = n;
    return ok != 0;
  }

  bool WinUsbQueryInterfaceSettings(Handle iface, std::uint8_t alternate, InterfaceInfo* info) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    win32::UsbInterfaceDescriptor d{};
    if (!api->QueryInterfaceSettings(Iface(iface), alternate, &d)) return false;
    *info = InterfaceInfo{d.bInterfaceNumber, d.bAlternateSetting, d.bNumEndpoints};
    return true;
  }

  bool WinUsbQueryPipe(Handle iface, std::uint8_t alternate, std::uint8_t pipeIndex, PipeInfo* info) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    win32::WinUsbPipeInformation p{};
    if (!api->QueryPipe(Iface(iface), alternate, pipeIndex, &p)) return false;
    *info = PipeInfo{p.PipeType, p.PipeId, p.MaximumPacketSize, p.Interval};
    return true;
  }

  // No OVERLAPPED: WinUSB then waits for the transfer itself, although the file
  // underneath is open for overlapped I/O.
  bool WinUsbWritePipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t* transferred) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    ULONG n = 0;
    const BOOL ok = api->WritePipe(Iface(iface), pipeId, buffer, length, &n, nullptr);
    if (transferred) *transferred = n;
    return ok != 0;
  }

  bool WinUsbReadPipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* transferred) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    ULONG n = 0;
    const BOOL ok = api->ReadPipe(Iface(iface), pipeId, buffer, length, &n, nullptr);
    if (transferred) *transferred = n;
    return ok != 0;
  }

  // Another thread's ReadPipe or WritePipe on the pipe returns FALSE with
  // ERROR_OPERATION_ABORTED.
  bool WinUsbAbortPipe(Handle iface, std::uint8_t pipeId) override {
    const win32::WinUsbApi* api = Usable(iface);
    if (!api) return false;
    if (!api->AbortPipe) return Fail(ERROR_NOT_SUPPORTED);
    return api->AbortPipe(Iface(iface), pipeId) != 0;
  }

  // The request waiting in DeviceIoControl's GetOverlappedResult ends with
  // ERROR_OPERATION_ABORTED.
  bool CancelIoEx(Handle h) override {
    if (!IsFileHandle(h)) return Fail(ERROR_INVALID_HANDLE);
    return ::CancelIoEx(ToHandle(h), nullptr) != 0;
  }

 private:
  static WinUsbInterfaceHandle Iface(Handle h) { return reinterpret_cast<WinUsbInterfaceHandle>(h); }

  bool IsInterface(Handle h) {
    std::lock_guard lock(m_);
    return interfaces_.count(h) != 0;
  }

  // A WinUSB interface handle is a pointer into WinUSB's memory, not a system handle,
  // and the all-ones value would be taken as the current process: neither may reach a
  // file call. (The library asks the legacy driver's speed on whatever handle the slot
  // has, a WinUSB interface handle included.)
  bool IsFileHandle(Handle h) { return h != 0 && h != kInvalidHandle && !IsInterface(h); }

  // WinUSB dereferences its interface handle: only a live one of ours is passed on, so
  // a failed initialisation or a handle freed by a close ends in an error, not a crash.
  const win32::WinUsbApi* Usable(Handle iface) {
    const win32::WinUsbApi* api = api_;
    if (!api) {
      ::SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    if (!IsInterface(iface)) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return api;
  }

  std::atomic<const win32::WinUsbApi*> api_{nullptr};
  std::mutex m_;
  std::unordered_set<Handle> interfaces_;
};

}  // namespace

std::shared_ptr<Backend> NativeBackend() { return std::make_shared<Win32Backend>(); }

}  // namespace kavrix::platform
