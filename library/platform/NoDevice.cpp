// The backend of a machine where the library has no way to reach devices: nothing is
// listed and every call fails as the missing driver would.
#include "kavrix/kavrix_errors.h"
#include "platform/Platform.h"

namespace kavrix::platform {
namespace {

// Every call that can fail goes through No() except OpenDevicePath, so callers see false with
// ERROR_NOT_SUPPORTED.
class NoDevice final : public Backend {
  static bool No() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }

 public:
  // An empty list for any GUID, so the library finds no device and has no path to open.
  std::vector<std::string> ListInterfacePaths(const Guid&) override { return {}; }
  Handle OpenDevicePath(const std::string&, bool, bool) override {
    // It reports ERROR_FILE_NOT_FOUND rather than not-supported, as it would for a path that names
    // no device.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return kInvalidHandle;
  }
  // Closing fails too, because this backend hands out no valid handle.
  bool CloseHandle(Handle) override { return No(); }
  bool DeviceIoControl(Handle, std::uint32_t, void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) override {
    return No();
  }
  bool BindWinUsb() override { return No(); }
  bool WinUsbInitialize(Handle, Handle*) override { return No(); }
  bool WinUsbFree(Handle) override { return No(); }
  bool WinUsbControlTransfer(Handle, SetupPacket, std::uint8_t*, std::uint32_t, std::uint32_t*) override { return No(); }
  bool WinUsbGetDescriptor(Handle, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t*, std::uint32_t,
                           std::uint32_t*) override {
    return No();
  }
  bool WinUsbQueryInterfaceSettings(Handle, std::uint8_t, InterfaceInfo*) override { return No(); }
  bool WinUsbQueryPipe(Handle, std::uint8_t, std::uint8_t, PipeInfo*) override { return No(); }
  bool WinUsbWritePipe(Handle, std::uint8_t, std::uint8_t*, std::uint32_t, std::uint32_t*) override { return No(); }
  bool WinUsbReadPipe(Handle, std::uint8_t, std::uint8_t*, std::uint32_t, std::uint32_t*) override { return No(); }
  bool WinUsbAbortPipe(Handle, std::uint8_t) override { return No(); }
  bool CancelIoEx(Handle) override { return No(); }
};

}  // namespace

// A new instance on each call; the class holds no state, so instances are interchangeable.
std::shared_ptr<Backend> NoDeviceBackend() { return std::make_shared<NoDevice>(); }

}  // namespace kavrix::platform
