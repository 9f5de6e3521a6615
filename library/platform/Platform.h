// The seam between the library and the operating system. It mirrors, in the library's
// own terms, exactly what the library needs: device-interface enumeration, files on
// device paths, the legacy driver's DeviceIoControl, the WinUSB calls, and the thread,
// time and file primitives. The Windows backend maps each call to one system call; the
// simulated host answers them from simulated devices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavrix::platform {

using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  bool operator==(const Guid&) const = default;
};

// WINUSB_SETUP_PACKET.
struct SetupPacket {
  std::uint8_t RequestType;
  std::uint8_t Request;
  std::uint16_t Value;
  std::uint16_t Index;
  std::uint16_t Length;
};

// The fields of USB_INTERFACE_DESCRIPTOR the library reads.
struct InterfaceInfo {
  std::uint8_t InterfaceNumber = 0;
  std::uint8_t AlternateSetting = 0;
  std::uint8_t NumEndpoints = 0;
};

// WINUSB_PIPE_INFORMATION. PipeType: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
struct PipeInfo {
  std::uint32_t PipeType = 0;
  std::uint8_t PipeId = 0;
  std::uint16_t MaximumPacketSize = 0;
  std::uint8_t Interval = 0;
};

// What the library asks of the operating system's USB stack. Every call that can fail
// returns false (or kInvalidHandle) and leaves the reason in the thread's last error.
class Backend {
 public:
  virtual ~Backend() = default;

  // SetupDiGetClassDevs / EnumDeviceInterfaces / GetDeviceInterfaceDetail, in the
  // system's order.
  virtual std::vector<std::string> ListInterfacePaths(const Guid& guid) = 0;

  // CreateFileA(path, GENERIC_READ | GENERIC_WRITE, shared ? FILE_SHARE_READ |
  // FILE_SHARE_WRITE : 0, OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0).
  virtual Handle OpenDevicePath(const std::string& path, bool shared, bool overlapped) = 0;
  virtual bool CloseHandle(Handle h) = 0;
  virtual bool DeviceIoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out,
                               std::uint32_t outLen, std::uint32_t* returned) = 0;

  // LoadLibrary("WinUSB.dll") and the eight entry points by name.
  virtual bool BindWinUsb() = 0;
  virtual bool WinUsbInitialize(Handle file, Handle* iface) = 0;
  virtual bool WinUsbFree(Handle iface) = 0;
  virtual bool WinUsbControlTransfer(Handle iface, SetupPacket setup, std::uint8_t* buffer, std::uint32_t length,
                                     std::uint32_t* transferred) = 0;
  virtual bool WinUsbGetDescriptor(Handle iface, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                   std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred) = 0;
  virtual bool WinUsbQueryInterfaceSettings(Handle iface, std::uint8_t alternate, InterfaceInfo* info) = 0;
  virtual bool WinUsbQueryPipe(Handle iface, std::uint8_t alternate, std::uint8_t pipeIndex, PipeInfo* info) = 0;
  virtual bool WinUsbWritePipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                               std::uint32_t* transferred) = 0;
  virtual bool WinUsbReadPipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                              std::uint32_t* transferred) = 0;
  // WinUsb_AbortPipe: every transfer pending on the pipe, whichever thread made it, ends
  // with ERROR_OPERATION_ABORTED. A transfer that starts afterwards is not touched.
  virtual bool WinUsbAbortPipe(Handle iface, std::uint8_t pipeId) = 0;

  // CancelIoEx(h, NULL): every request pending on the file handle, whichever thread made
  // it, ends with ERROR_OPERATION_ABORTED; false with ERROR_NOT_FOUND when none was.
  virtual bool CancelIoEx(Handle h) = 0;
};

// The backend the library talks to; chosen once when the library loads (SelectBackend).
Backend& Host();
// Replaces the backend (the simulator's C API activates the simulated host with it).
void SetHost(std::shared_ptr<Backend> backend);
// Frees every backend ever set, at unload when no thread can be inside one of them.
void ReleaseHosts();
// At unload, the same for the backends and the simulator with its devices.
void ReleaseBackends();
// Called after every SetHost once set (the library re-binds WinUSB on the new host).
void SetHostChangedHook(void (*hook)());
// At load: the simulator when KAVRIX_SIM_BENCH names a bench file (or
// KAVRIX_BACKEND=sim, default bench) and the build has it, else NativeBackend().
void SelectBackend();
// The backend for a machine with no simulator asked for: the real system (Windows),
// libusb where built, else a backend that finds no devices.
std::shared_ptr<Backend> NativeBackend();
// A backend that finds no devices and fails every call with ERROR_NOT_SUPPORTED.
std::shared_ptr<Backend> NoDeviceBackend();

// --- Thread, time and error primitives (the operating system's own) ---
std::uint32_t LastError();
void SetLastError(std::uint32_t code);
std::uint32_t CurrentThreadId();
// Time-critical priority is best effort where the system refuses it.
void SetCurrentThreadTimeCritical();
std::uint32_t TickCount();
std::int64_t PerformanceCounter();
std::int64_t PerformanceFrequency();
void SleepMs(std::uint32_t ms);

// --- The library's worker threads ---
// A thread that runs body(arg) once. Its owner joins it exactly once, from another thread,
// before freeing it.
class Thread {
 public:
  virtual ~Thread() = default;
  // Whether the calling thread is this one.
  virtual bool IsCurrent() const = 0;
  // Waits until the body has returned and the thread runs none of the library's code any
  // more. While the library is unloaded on Windows (under the system's loader lock, where
  // no thread can end) it does not wait for the thread's end as well: the thread, already
  // in the system's code on its way out, ends once the unload is done. When the process
  // is ending and the system has already stopped the thread, it only lets go of it.
  virtual void Join() = 0;
};
// Starts body(arg) on a new thread; throws std::system_error when the system refuses.
std::unique_ptr<Thread> StartThread(void (*body)(void*), void* arg);
// Whether the process is ending and the system has already stopped every thread but the
// one running the library's last destructors (Windows' detach at process exit): a wait
// for a worker would never end. Always false on Linux, whose exit stops no thread first.
bool OtherThreadsStopped();

// --- Files by 8-bit path (calibration tables, firmware images). Failures set the
// thread's last error to a Windows code. ---
class File {
 public:
  virtual ~File() = default;
  virtual bool Read(void* buffer, std::uint32_t length, std::uint32_t* read) = 0;
  virtual bool Write(const void* buffer, std::uint32_t length, std::uint32_t* written) = 0;
  virtual std::int64_t Size() = 0;  // -1 on failure
};
std::unique_ptr<File> OpenFileShared(const std::string& path);  // existing file, read, shared
// Creates a file that is not there yet, for writing; one that is fails with
// kErrorFileExists (CreateFileA with CREATE_NEW).
std::unique_ptr<File> CreateNewFile(const std::string& path);
inline constexpr std::uint32_t kErrorFileExists = 80;  // ERROR_FILE_EXISTS
// Puts the file `from` in the place of `to`, replacing a file there in one step (rename;
// MoveFileExA with MOVEFILE_REPLACE_EXISTING). Both in the same folder.
bool MoveFileReplacing(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);

// What a path leads to, and for a file the identity that tells whether two paths name
// the same file however they are spelt: device and inode, or the volume serial number
// and file index. A path that cannot be looked at counts as nothing there.
struct FileIdentity {
  enum Kind { Nothing, RegularFile, Folder } kind = Nothing;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool SameFileAs(const FileIdentity& other) const {
    return kind == RegularFile && other.kind == RegularFile && volume == other.volume && index == other.index;
  }
};
FileIdentity IdentifyPath(const std::string& path);

}  // namespace kavrix::platform

namespace kavrix::platform {
// UTF-16 text in the system's 8-bit code page (the ANSI code page on Windows, UTF-8
// elsewhere).
std::string WideToAnsi(const std::u16string& text);
}  // namespace kavrix::platform
