// The simulated host operating system: device-interface classes, files on device
// paths, the legacy driver's requests and the WinUSB calls, answered from the
// simulator's devices the way Windows and the drivers would answer them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Platform.h"
#include "sim/Simulator.h"

namespace kavrix::platform {

class SimHost final : public Backend {
 public:
  std::vector<std::string> ListInterfacePaths(const Guid& guid) override;
  Handle OpenDevicePath(const std::string& path, bool shared, bool overlapped) override;
  bool CloseHandle(Handle h) override;
  bool DeviceIoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
                       std::uint32_t* returned) override;
  bool BindWinUsb() override;
  bool WinUsbInitialize(Handle file, Handle* iface) override;
  bool WinUsbFree(Handle iface) override;
  bool WinUsbControlTransfer(Handle iface, SetupPacket setup, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* transferred) override;
  bool WinUsbGetDescriptor(Handle iface, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                           std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred) override;
  bool WinUsbQueryInterfaceSettings(Handle iface, std::uint8_t alternate, InterfaceInfo* info) override;
  bool WinUsbQueryPipe(Handle iface, std::uint8_t alternate, std::uint8_t pipeIndex, PipeInfo* info) override;
  bool WinUsbWritePipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t* transferred) override;
  bool WinUsbReadPipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* transferred) override;
  bool WinUsbAbortPipe(Handle iface, std::uint8_t pipeId) override;
  bool CancelIoEx(Handle h) override;

  // The path a simulated device is listed under.
  static std::string PathOf(const sim::Simulator::Entry& e);

 private:
  enum class Kind { File, WinUsb };
  struct Open {
    Kind kind;
    std::shared_ptr<sim::Device> device;
    std::string path;
    bool exclusive = false;
    Handle file = 0;  // WinUSB: the file handle it was made on
  };
  std::shared_ptr<sim::Device> Lookup(Handle h, Kind kind);
  bool Pipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred,
            bool out);
  Handle Add(Open o);
  // Bulk data passes through a staging buffer, so that a bad caller buffer ends in an
  // error. The buffers are the host's (not the threads'), kept for reuse: a stream
  // allocates nothing once running, and unloading the library frees them all.
  struct StagingPool {
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> free;
    std::vector<std::uint8_t> Take();
    void Give(std::vector<std::uint8_t>&& b);
  };
  bool RunBulk(sim::Device& dev, std::uint8_t pipe, std::uint8_t* buffer, std::uint32_t length, bool out,
               std::uint32_t* transferred, Handle owner);
  StagingPool staging_;

  std::mutex m_;
  std::map<Handle, Open> opens_;
  Handle next_ = 0x1000;
  bool winusbBound_ = false;
};

}  // namespace kavrix::platform
