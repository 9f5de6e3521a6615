/*
 * Answers the backend's calls from the simulator's plugged devices. ListInterfacePaths builds each
 * device's path from its pid, instance number and the class of its attached driver. OpenDevicePath
 * finds a device by that path and records a File open under a new handle, and WinUsbInitialize
 * adds a WinUsb open for the same device on top of a File handle. Each later call looks the handle
 * up in opens_ under m_, checks its kind and forwards to the sim::Device, failing by setting the
 * thread's last error and returning false. Bulk data is copied between the caller's memory and a
 * pooled staging buffer through CallerMemory.
 */
#include "platform/sim/SimHost.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kavrix/kavrix_errors.h"
#include "platform/CallerMemory.h"
#include "platform/DeviceClasses.h"
#include "platform/LegacyRequest.h"

namespace kavrix::platform {

namespace {

// Any driver other than WinUsb and Firmware is listed under the legacy class.
const Guid& ClassOf(sim::Driver d) {
  switch (d) {
    case sim::Driver::WinUsb: return kWinUsbDeviceClass;
    case sim::Driver::Firmware: return kFirmwareLoaderClass;
    default: return kLegacyDeviceClass;
  }
}

// Braced, lower-case hex form: 38 characters plus the terminator, well inside the 64-byte buffer.
std::string GuidText(const Guid& g) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Sets the thread's last error and gives false, so a bool method can end with return Fail(code).
bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

}  // namespace

// A buffer of the pool, or a new one when every buffer is in use.
std::vector<std::uint8_t> SimHost::StagingPool::Take() {
  std::lock_guard lock(m);
  // The new buffer is empty; RunBulk grows it to the transfer's length.
  if (free.empty()) return {};
  std::vector<std::uint8_t> b = std::move(free.back());
  free.pop_back();
  return b;
}

void SimHost::StagingPool::Give(std::vector<std::uint8_t>&& b) {
  std::lock_guard lock(m);
  free.push_back(std::move(b));
}

// A transfer into or out of the caller's memory: the driver reports a bad buffer as
// ERROR_NOACCESS instead of faulting.
bool SimHost::RunBulk(sim::Device& dev, std::uint8_t pipe, std::uint8_t* buffer, std::uint32_t length, bool out,
                      std::uint32_t* transferred, Handle owner) {
  // The lease hands the buffer back on every return, failed copies included, so pooled buffers
  // keep the largest size they were grown to.
  struct Lease {
    StagingPool& pool;
    std::vector<std::uint8_t> b;
    ~Lease() { pool.Give(std::move(b)); }
  } lease{staging_, staging_.Take()};
  std::vector<std::uint8_t>& staging = lease.b;
  // Only grows: a short transfer uses the front of a larger pooled buffer.
  if (staging.size() < length) staging.resize(length);
  // An out transfer copies the caller's data in before the device sees it, so a bad pointer fails
  // before the device is touched.
  if (out && !CallerMemory::Read(staging.data(), buffer, length)) return Fail(ERROR_NOACCESS);
  sim::Outcome o = dev.Bulk(pipe, std::span<std::uint8_t>(staging.data(), length), out, owner);
  if (!o.ok) return Fail(o.error);
  // Only the bytes the device produced are copied back; the caller's buffer past them is left as
  // it was.
  if (!out && !CallerMemory::Write(buffer, staging.data(), o.transferred)) return Fail(ERROR_NOACCESS);
  // The count goes through CallerMemory too, since the caller's pointer may be as bad as its
  // buffer.
  if (transferred && !CallerMemory::WriteValue(transferred, o.transferred)) return Fail(ERROR_NOACCESS);
  return true;
}

std::string SimHost::PathOf(const sim::Simulator::Entry& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_4b58&pid_%04x#kx%06llu#", e.device->Pid(),
                static_cast<unsigned long long>(e.instance));
  return buf + GuidText(ClassOf(e.device->AttachedDriver()));
}

std::vector<std::string> SimHost::ListInterfacePaths(const Guid& guid) {
  std::vector<std::string> out;
  for (const auto& e : sim::Simulator::Instance().Plugged())
    if (ClassOf(e.device->AttachedDriver()) == guid) out.push_back(PathOf(e));
  return out;
}

// Handles start at 0x1000 and step by 4, one counter for File and WinUsb opens alike, so they
// never coincide; the caller must hold m_, as both callers do.
Handle SimHost::Add(Open o) {
  const Handle h = next_;
  next_ += 4;
  opens_.emplace(h, std::move(o));
  return h;
}

// The path must match in full; the overlapped flag is not used here.
Handle SimHost::OpenDevicePath(const std::string& path, bool shared, bool /*overlapped*/) {
  for (const auto& e : sim::Simulator::Instance().Plugged()) {
    if (PathOf(e) != path) continue;
    std::lock_guard lock(m_);
    // A device opened without sharing refuses every other open, and the other way round.
    for (const auto& [h, o] : opens_) {
      if (o.kind == Kind::File && o.path == path && (o.exclusive || !shared)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return kInvalidHandle;
      }
    }
    return Add({Kind::File, e.device, path, !shared, 0});
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return kInvalidHandle;
}

// Only File handles close here; a WinUsb handle gets ERROR_INVALID_HANDLE and is released by
// WinUsbFree.
bool SimHost::CloseHandle(Handle h) {
  std::lock_guard lock(m_);
  auto it = opens_.find(h);
  if (it == opens_.end() || it->second.kind != Kind::File) return Fail(ERROR_INVALID_HANDLE);
  opens_.erase(it);
  return true;
}

// Returns a shared pointer so the device stays alive after m_ is released while the call goes on.
std::shared_ptr<sim::Device> SimHost::Lookup(Handle h, Kind kind) {
  std::lock_guard lock(m_);
  auto it = opens_.find(h);
  if (it == opens_.end() || it->second.kind != kind) return nullptr;
  return it->second.device;
}

bool SimHost::DeviceIoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out,
                              std::uint32_t outLen, std::uint32_t* returned) {
  auto dev = Lookup(h, Kind::File);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  // Once the handle is known, every failure below leaves the count at 0.
  if (returned) *returned = 0;
  if (!dev->Plugged()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  const sim::Driver driver = dev->AttachedDriver();
  auto& log = sim::Simulator::Instance().Log();

  // Both requests need a 4-byte output; the speed answer is 2 for a high-speed device and 1
  // otherwise.
  if (code == kIoctlDriverVersion || code == kIoctlBusSpeed) {
    if (outLen < 4 || !out) return Fail(ERROR_INSUFFICIENT_BUFFER);
    log.Ioctl(dev->SimId(), code);
    std::uint32_t v;
    if (code == kIoctlDriverVersion) v = driver == sim::Driver::Legacy3 ? 0x01020100u : 0x01000200u;
    else v = dev->Spec().highSpeed ? 2u : 1u;
    std::memcpy(out, &v, 4);
    if (returned) *returned = 4;
    return true;
  }

  if (code == kIoctlControlTransfer) {
    LegacyControlRequest r;
    if (!DecodeControlRequest(in, inLen, out, outLen, r)) return Fail(ERROR_INVALID_PARAMETER);
    const SetupPacket& p = r.setup;
    sim::Outcome o = dev->Control(sim::Setup{p.RequestType, p.Request, p.Value, p.Index, p.Length}, r.data, h);
    if (!o.ok) return Fail(o.error);
    // The count includes the request header: 8 data bytes report kRequestHeaderSize + 8.
    if (returned) *returned = kRequestHeaderSize + o.transferred;
    return true;
  }

  if (code == kIoctlBulkTransfer) {
    LegacyBulkRequest r;
    if (!DecodeBulkRequest(in, inLen, r)) return Fail(ERROR_INVALID_PARAMETER);
    // A Legacy3 request must give the output length as its buffer length; the other drivers must
    // give 0.
    const std::uint32_t expected = driver == sim::Driver::Legacy3 ? outLen : 0;
    if (r.bufferLength != expected) return Fail(ERROR_INVALID_PARAMETER);
    std::uint32_t n = 0;
    // The output buffer carries data in both directions; bit 7 of the pipe picks it, so 0x81 reads
    // and 0x02 writes.
    if (!RunBulk(*dev, r.pipe, static_cast<std::uint8_t*>(out), outLen, (r.pipe & 0x80) == 0, &n, h)) return false;
    if (returned) *returned = n;
    return true;
  }
  return Fail(ERROR_INVALID_FUNCTION);
}

bool SimHost::BindWinUsb() {
  winusbBound_ = sim::Simulator::Instance().WinUsbAvailable();
  // Availability is taken from the simulator on each call, so a later kavrix_sim_set_winusb
  // changes the next bind.
  if (!winusbBound_) return Fail(ERROR_MOD_NOT_FOUND);
  return true;
}

// Checked in order: handle, then attached driver, then plugged state, which decides the error
// reported.
bool SimHost::WinUsbInitialize(Handle file, Handle* iface) {
  std::lock_guard lock(m_);
  auto it = opens_.find(file);
  if (it == opens_.end() || it->second.kind != Kind::File) return Fail(ERROR_INVALID_HANDLE);
  if (it->second.device->AttachedDriver() != sim::Driver::WinUsb) return Fail(ERROR_INVALID_FUNCTION);
  if (!it->second.device->Plugged()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  Open o{Kind::WinUsb, it->second.device, it->second.path, false, file};
  *iface = Add(std::move(o));
  return true;
}

bool SimHost::WinUsbFree(Handle iface) {
  std::lock_guard lock(m_);
  auto it = opens_.find(iface);
  if (it == opens_.end() || it->second.kind != Kind::WinUsb) return Fail(ERROR_INVALID_HANDLE);
  opens_.erase(it);
  return true;
}

bool SimHost::WinUsbControlTransfer(Handle iface, SetupPacket setup, std::uint8_t* buffer, std::uint32_t length,
                                    std::uint32_t* transferred) {
  auto dev = Lookup(iface, Kind::WinUsb);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  // The buffer must cover the setup's length; a longer one is allowed.
  if (length < setup.Length) return Fail(ERROR_INVALID_PARAMETER);
  sim::Setup s{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
  sim::Outcome o = dev->Control(s, buffer, iface);
  if (!o.ok) return Fail(o.error);
  if (transferred) *transferred = o.transferred;
  return true;
}

bool SimHost::WinUsbGetDescriptor(Handle iface, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                  std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred) {
  auto dev = Lookup(iface, Kind::WinUsb);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  // The standard GET_DESCRIPTOR setup, type in the high byte and index in the low; a length of
  // 70000 is clamped to 65535.
  sim::Setup s{0x80, 0x06, static_cast<std::uint16_t>(type << 8 | index), language,
               static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length)};
  sim::Outcome o = dev->Control(s, buffer);
  if (!o.ok) return Fail(o.error);
  if (transferred) *transferred = o.transferred;
  return true;
}

bool SimHost::WinUsbQueryInterfaceSettings(Handle iface, std::uint8_t alternate, InterfaceInfo* info) {
  auto dev = Lookup(iface, Kind::WinUsb);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  if (!dev->Plugged()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  // Only alternate setting 0 exists; its endpoint count comes from the device.
  if (alternate != 0) return Fail(ERROR_NO_MORE_ITEMS);
  *info = InterfaceInfo{0, 0, static_cast<std::uint8_t>(dev->Endpoints().size())};
  return true;
}

bool SimHost::WinUsbQueryPipe(Handle iface, std::uint8_t alternate, std::uint8_t pipeIndex, PipeInfo* info) {
  auto dev = Lookup(iface, Kind::WinUsb);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  if (!dev->Plugged()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  const auto endpoints = dev->Endpoints();
  // pipeIndex runs from 0 to the endpoint count minus one; anything past it ends the listing.
  if (alternate != 0 || pipeIndex >= endpoints.size()) return Fail(ERROR_NO_MORE_ITEMS);
  *info = PipeInfo{2, endpoints[pipeIndex].address, endpoints[pipeIndex].maxPacketSize, 0};
  return true;
}

bool SimHost::Pipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                   std::uint32_t* transferred, bool out) {
  auto dev = Lookup(iface, Kind::WinUsb);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  // The count is zeroed first so a failed transfer reports 0, and a bad count pointer fails before
  // any data moves.
  if (transferred && !CallerMemory::WriteValue(transferred, 0u)) return Fail(ERROR_NOACCESS);
  // Transfers are owned by the interface handle, so CancelIoEx on the file handle does not reach
  // them.
  return RunBulk(*dev, pipeId, buffer, length, out, transferred, iface);
}

bool SimHost::WinUsbWritePipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                              std::uint32_t* transferred) {
  return Pipe(iface, pipeId, buffer, length, transferred, true);
}

bool SimHost::WinUsbReadPipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* transferred) {
  return Pipe(iface, pipeId, buffer, length, transferred, false);
}

// WinUSB's abort of a pipe reaches every transfer pending on it, whichever thread made it.
bool SimHost::WinUsbAbortPipe(Handle iface, std::uint8_t pipeId) {
  auto dev = Lookup(iface, Kind::WinUsb);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  // Succeeds whether or not anything was pending on the pipe.
  dev->AbortPipe(pipeId);
  return true;
}

bool SimHost::CancelIoEx(Handle h) {
  auto dev = Lookup(h, Kind::File);
  if (!dev) return Fail(ERROR_INVALID_HANDLE);
  // Cancels the device's transfers owned by this file handle; with none pending it fails with
  // ERROR_NOT_FOUND.
  return dev->CancelOwner(h) ? true : Fail(ERROR_NOT_FOUND);
}

}  // namespace kavrix::platform
