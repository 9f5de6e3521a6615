/*
 * Wraps a backend so that each transfer it carries is appended as one JSON line to the file named
 * by KAVRIX_TRACE. Legacy DeviceIoControl and WinUSB control and bulk calls go to the inner
 * backend first. Their outcome is then recorded, and the thread's last error is put back, because
 * writing the record might change it. Handles are mapped to device indexes through a callback the
 * library registers. These indexes are cached per handle and dropped when the handle is closed or
 * freed. The file opens on the first Get and closes only in ReleaseTrace.
 */
#include "platform/Trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/LegacyRequest.h"
#include "sim/TransferRecord.h"

namespace kavrix::platform {
namespace {

// Set by SetTraceDeviceIndex and read from transfer threads, so it is atomic. While it is null,
// every handle gets -1.
std::atomic<int (*)(Handle)> g_indexOf{nullptr};

// The trace file: lines appended under a lock and flushed one by one, so that a crash
// loses little. Open for the rest of the process.
class TraceFile {
 public:
  static TraceFile* Get() { return Slot(); }
  // At unload, once no backend that writes to it is left.
  static void Release() {
    // Slot hands back a reference to the static pointer, so Release can null it and later Get
    // calls return null.
    TraceFile*& file = Slot();
    if (file) std::fclose(file->f_);
    delete file;
    file = nullptr;
  }
  void Write(const sim::Json& record) {
    try {
      std::lock_guard lock(m_);
      // The sequence number is raised under the lock, so the numbers in the file run in file
      // order, starting at 1.
      const std::string line = sim::TransferLine(++seq_, record) + "\n";
      std::fwrite(line.data(), 1, line.size(), f_);
      std::fflush(f_);
    } catch (...) {
      // A trace that cannot be written must not fail the transfer it describes.
    }
  }

 private:
  explicit TraceFile(std::FILE* f) : f_(f) {}
  static TraceFile*& Slot() {
    static TraceFile* file = Open();
    return file;
  }
  static TraceFile* Open() {
    const char* path = std::getenv("KAVRIX_TRACE");
    // An unset or empty variable means no trace.
    if (!path || !*path) return nullptr;
    // Opened for appending, so each run adds lines after those already in the file.
    std::FILE* f = std::fopen(path, "ab");
    return f ? new TraceFile(f) : nullptr;
  }
  std::mutex m_;
  std::FILE* f_;
  std::uint64_t seq_ = 0;
};

sim::Setup SetupOf(const SetupPacket& p) { return {p.RequestType, p.Request, p.Value, p.Index, p.Length}; }

class TraceBackend final : public Backend {
 public:
  TraceBackend(std::shared_ptr<Backend> inner, TraceFile& file) : inner_(std::move(inner)), file_(file) {}

  std::vector<std::string> ListInterfacePaths(const Guid& guid) override { return inner_->ListInterfacePaths(guid); }
  Handle OpenDevicePath(const std::string& path, bool shared, bool overlapped) override {
    return inner_->OpenDevicePath(path, shared, overlapped);
  }
  bool CloseHandle(Handle h) override {
    Forget(h);
    return inner_->CloseHandle(h);
  }

  bool DeviceIoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
                       std::uint32_t* returned) override {
    // What the request was is read before it runs: the driver answers in the same buffer.
    LegacyControlRequest control;
    LegacyBulkRequest bulk;
    // A request whose decode fails falls through to the plain ioctl record, like any other code.
    const bool isControl = code == kIoctlControlTransfer && DecodeControlRequest(in, inLen, out, outLen, control);
    const bool isBulk = code == kIoctlBulkTransfer && DecodeBulkRequest(in, inLen, bulk);
    std::uint32_t n = 0;
    const bool ok = inner_->DeviceIoControl(h, code, in, inLen, out, outLen, &n);
    // The error is captured right after the inner call, before IndexOf and the file write can
    // overwrite it.
    const std::uint32_t error = ok ? 0 : LastError();
    // The caller gets the inner count even when the call failed.
    if (returned) *returned = n;
    const int dev = IndexOf(h);
    if (isControl) {
      const SetupPacket& s = control.setup;
      const bool input = (s.RequestType & 0x80) != 0;
      // n counts the header as well as the answer, so n = 46 gives 8 answered bytes, and any n of
      // 38 or less gives 0.
      const std::uint32_t answered = n > kRequestHeaderSize ? n - kRequestHeaderSize : 0;
      // A failed IN records no data, and a failed OUT records the full Length it meant to send. A
      // successful IN records the answer capped at Length, for example 18 of 64. A successful OUT
      // records Length.
      const std::size_t moved = !ok ? (input ? 0 : s.Length) : input ? std::min<std::uint32_t>(answered, s.Length)
                                                                   : s.Length;
      file_.Write(sim::ControlRecord(dev, SetupOf(s), control.data, moved, error));
    } else if (isBulk) {
      // The requested length recorded is outLen, and the moved count is n only on success.
      file_.Write(sim::BulkRecord(dev, bulk.pipe, outLen, ok ? n : 0, error));
    } else {
      file_.Write(sim::IoctlRecord(dev, code));
    }
    // The error is restored so the caller sees the inner backend's result, not whatever the
    // tracing left.
    SetLastError(error);
    return ok;
  }

  bool BindWinUsb() override { return inner_->BindWinUsb(); }
  bool WinUsbInitialize(Handle file, Handle* iface) override { return inner_->WinUsbInitialize(file, iface); }
  bool WinUsbFree(Handle iface) override {
    Forget(iface);
    return inner_->WinUsbFree(iface);
  }

  bool WinUsbControlTransfer(Handle iface, SetupPacket setup, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* transferred) override {
    std::uint32_t n = 0;
    const bool ok = inner_->WinUsbControlTransfer(iface, setup, buffer, length, &n);
    if (transferred) *transferred = n;
    Control(iface, SetupOf(setup), buffer, ok, n);
    return ok;
  }

  bool WinUsbGetDescriptor(Handle iface, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                           std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred) override {
    std::uint32_t n = 0;
    const bool ok = inner_->WinUsbGetDescriptor(iface, type, index, language, buffer, length, &n);
    if (transferred) *transferred = n;
    // Rebuilds the standard GET_DESCRIPTOR setup the call stands for, with the length clamped to
    // 16 bits. For example, type 3 and index 2 give the value 0x0302.
    const sim::Setup s{0x80, 0x06, static_cast<std::uint16_t>(type << 8 | index), language,
                       static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length)};
    Control(iface, s, buffer, ok, n);
    return ok;
  }

  bool WinUsbQueryInterfaceSettings(Handle iface, std::uint8_t alternate, InterfaceInfo* info) override {
    return inner_->WinUsbQueryInterfaceSettings(iface, alternate, info);
  }
  bool WinUsbQueryPipe(Handle iface, std::uint8_t alternate, std::uint8_t pipeIndex, PipeInfo* info) override {
    return inner_->WinUsbQueryPipe(iface, alternate, pipeIndex, info);
  }

  bool WinUsbWritePipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t* transferred) override {
    std::uint32_t n = 0;
    const bool ok = inner_->WinUsbWritePipe(iface, pipeId, buffer, length, &n);
    return Bulk(iface, pipeId, length, ok, n, transferred);
  }
  bool WinUsbReadPipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* transferred) override {
    std::uint32_t n = 0;
    const bool ok = inner_->WinUsbReadPipe(iface, pipeId, buffer, length, &n);
    return Bulk(iface, pipeId, length, ok, n, transferred);
  }
  bool WinUsbAbortPipe(Handle iface, std::uint8_t pipeId) override { return inner_->WinUsbAbortPipe(iface, pipeId); }
  bool CancelIoEx(Handle h) override { return inner_->CancelIoEx(h); }

 private:
  // A control transfer as the device saw it: an IN transfer's answer, an OUT one's data.
  void Control(Handle iface, const sim::Setup& s, const std::uint8_t* buffer, bool ok, std::uint32_t n) {
    const std::uint32_t error = ok ? 0 : LastError();
    // The same rule as for legacy control transfers.
    const std::size_t moved = !ok ? (s.In() ? 0 : s.length) : s.In() ? std::min<std::uint32_t>(n, s.length) : s.length;
    file_.Write(sim::ControlRecord(IndexOf(iface), s, buffer, moved, error));
    SetLastError(error);
  }
  bool Bulk(Handle iface, std::uint8_t pipeId, std::uint32_t length, bool ok, std::uint32_t n,
            std::uint32_t* transferred) {
    const std::uint32_t error = ok ? 0 : LastError();
    if (transferred) *transferred = n;
    file_.Write(sim::BulkRecord(IndexOf(iface), pipeId, length, ok ? n : 0, error));
    SetLastError(error);
    return ok;
  }

  // The device index of a handle, asked of the library once per handle it is found for.
  int IndexOf(Handle h) {
    {
      std::lock_guard lock(m_);
      // The cache is checked under the lock, but the library callback runs without it.
      if (auto it = known_.find(h); it != known_.end()) return it->second;
    }
    auto indexOf = g_indexOf.load();
    const int index = indexOf ? indexOf(h) : -1;
    // Negative answers are not cached, so a handle that a device holds later can still be found.
    if (index >= 0) {
      std::lock_guard lock(m_);
      known_[h] = index;
    }
    return index;
  }
  // Called before the inner close or free, so a handle value reused afterwards starts with no
  // stale index.
  void Forget(Handle h) {
    std::lock_guard lock(m_);
    known_.erase(h);
  }

  // Lets Untraced read inner_ to strip the wrapper.
  friend const Backend* kavrix::platform::Untraced(const Backend* b);
  std::shared_ptr<Backend> inner_;
  TraceFile& file_;
  std::mutex m_;
  std::map<Handle, int> known_;
};

}  // namespace

std::shared_ptr<Backend> TracedIfAsked(std::shared_ptr<Backend> inner) {
  TraceFile* file = TraceFile::Get();
  // With no trace file, or a null inner, the input comes back unwrapped.
  if (!file || !inner) return inner;
  return std::make_shared<TraceBackend>(std::move(inner), *file);
}

const Backend* Untraced(const Backend* b) {
  // Only one layer of tracing is removed; any other backend comes back as it was given.
  const auto* traced = dynamic_cast<const TraceBackend*>(b);
  return traced ? traced->inner_.get() : b;
}

void SetTraceDeviceIndex(int (*indexOfHandle)(Handle)) { g_indexOf = indexOfHandle; }

// Must run only once no TraceBackend is left, since each one holds a reference to the file.
void ReleaseTrace() { TraceFile::Release(); }

}  // namespace kavrix::platform
