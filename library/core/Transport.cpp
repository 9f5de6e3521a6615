#include "core/Transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/Discovery.h"
#include "kavrix/kavrix_errors.h"
#include "platform/CallerMemory.h"

namespace kavrix {

using platform::Handle;
using platform::Host;
using platform::kInvalidHandle;

namespace {

bool IsLegacy(TUSBDriverType t) { return t == dtCyUSB2 || t == dtCyUSB3; }

std::uint32_t LastErrorOrGenFailure() {
  const std::uint32_t e = platform::LastError();
  return e ? e : ERROR_GEN_FAILURE;
}

// The room for one control transfer: the legacy driver's header, on that path, then the
// data stage. A request of the usual few bytes fits in the room inside the object, so
// the request path allocates nothing; only a long one (up to 64 KiB) takes it from the
// heap. The header is always built whole; the data stage is zeroed unless the caller's
// bytes are about to fill it.
class TransferRoom {
 public:
  enum Stage { kZeroed, kFilledByCaller };
  TransferRoom(std::size_t header, std::size_t length, Stage stage) : header_(header), size_(header + length) {
    if (size_ > inline_.size()) {
      heap_.resize(size_);
      data_ = heap_.data();
    } else {
      data_ = inline_.data();
      if (stage == kZeroed) std::memset(data_ + header_, 0, length);
    }
  }
  TransferRoom(const TransferRoom&) = delete;
  TransferRoom& operator=(const TransferRoom&) = delete;
  std::uint8_t* whole() { return data_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
  std::uint8_t* stage() { return data_ + header_; }
  std::uint32_t length() const { return static_cast<std::uint32_t>(size_ - header_); }

 private:
  std::array<std::uint8_t, 256> inline_;
  std::vector<std::uint8_t> heap_;
  std::uint8_t* data_;
  std::size_t header_;
  std::size_t size_;
};

// The legacy driver's control transfer: header and data in one buffer, sent and
// answered in place. On success `answered` is what came back after the header.
bool LegacyControl(Handle h, TransferRoom& buf, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                   std::uint16_t index, std::uint32_t& answered) {
  const std::uint32_t length = buf.length();
  BuildRequestHeader(buf.whole(), type, request, value, index, static_cast<std::uint16_t>(length), 0,
                     kRequestHeaderSize, static_cast<std::uint16_t>(length));
  std::uint32_t returned = 0;
  const std::uint32_t size = buf.size();
  if (!Host().DeviceIoControl(h, kIoctlControlTransfer, buf.whole(), size, buf.whole(), size, &returned)) return false;
  const std::uint32_t n = std::min(returned, size);
  answered = n > kRequestHeaderSize ? n - kRequestHeaderSize : 0;
  return true;
}

// The way a control-in travels: the legacy driver's request (with its request type) or
// WinUSB.
struct InRoute {
  bool legacy;
  std::uint8_t type;
  std::size_t header() const { return legacy ? kRequestHeaderSize : 0; }
};

// Sends a control-in whose data stage is the room's; on success `answered` is the bytes
// the device delivered there.
std::uint32_t SendIn(std::uint32_t slot, InRoute route, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     TransferRoom& room, std::uint32_t& answered) {
  if (route.legacy) {
    // This path reports the driver's error as it is and marks nothing vanished.
    if (!LegacyControl(GetThreadHandle(slot), room, route.type, request, value, index, answered))
      return LastErrorOrGenFailure();
    return 0;
  }
  std::uint32_t transferred = 0;
  const platform::SetupPacket setup{0xC0, request, value, index, static_cast<std::uint16_t>(room.length())};
  if (!Host().WinUsbControlTransfer(GetThreadHandle(slot), setup, room.stage(), room.length(), &transferred))
    return MapTransferError(slot);
  answered = std::min(transferred, room.length());
  return 0;
}

// A control-in for `length` bytes into the caller's `data`, which is read before the
// request (a bad buffer sends nothing) and given the answer after it.
std::uint32_t ReadIn(std::uint32_t slot, InRoute route, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     std::uint32_t& length, void* data) {
  TransferRoom room(route.header(), length, TransferRoom::kFilledByCaller);
  if (!CallerMemory::Read(room.stage(), data, length)) return ERROR_NOACCESS;
  std::uint32_t answered = 0;
  if (const std::uint32_t r = SendIn(slot, route, request, value, index, room, answered)) return r;
  length = answered;
  if (!CallerMemory::Write(data, room.stage(), length)) return ERROR_NOACCESS;
  return 0;
}

// The route of a plain control-in on the slot's driver path; false when it has none.
bool RouteOf(std::uint32_t slot, InRoute& route) {
  const TUSBDriverType type = DeviceTable[slot].USBDriverType;
  if (IsLegacy(type)) {
    route = {true, 0xC0};
    return true;
  }
  route = {false, 0xC0};
  return type == dtWinUSB;
}

}  // namespace

void AddHandleEntry(std::uint32_t slot, Handle handle) {
  TDeviceData& d = DeviceTable[slot];
  std::lock_guard lock(d.hHandleTableMutex);
  d.HandleTable.push_back({platform::CurrentThreadId(), handle});
}

int SlotOfHandle(Handle h) {
  if (h == kInvalidHandle) return -1;
  for (std::uint32_t i = 0; i < kSlotCount; ++i) {
    TDeviceData& d = DeviceTable[i];
    std::lock_guard lock(d.hHandleTableMutex);
    if (d.hWinUSBFile == h) return static_cast<int>(i);
    for (const auto& e : d.HandleTable)
      if (e.hDevice == h) return static_cast<int>(i);
  }
  return -1;
}

Handle GetThreadHandle(std::uint32_t slot) {
  TDeviceData& d = DeviceTable[slot];
  // A slot whose device has gone has nothing to open: an entry made now would be taken
  // for the handle of the next device claimed into the slot.
  if (!d.bGotHandle) return kInvalidHandle;
  if (d.USBDriverType == dtWinUSB) {
    std::lock_guard lock(d.hHandleTableMutex);
    if (d.HandleTable.empty()) {
      Handle iface = kInvalidHandle;
      if (!Host().WinUsbInitialize(d.hWinUSBFile, &iface)) iface = kInvalidHandle;
      d.HandleTable.push_back({0, iface});
    }
    return d.HandleTable[0].hDevice;
  }
  if (IsLegacy(d.USBDriverType)) {
    const std::uint32_t me = platform::CurrentThreadId();
    std::lock_guard lock(d.hHandleTableMutex);
    for (const auto& e : d.HandleTable)
      if (e.ThreadID == me && e.hDevice != kInvalidHandle) return e.hDevice;
    const Handle h = Host().OpenDevicePath(d.DevPath, true, true);
    d.HandleTable.push_back({me, h});
    return h;
  }
  return kInvalidHandle;
}

std::uint32_t LegacyControlIn(std::uint32_t slot, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::uint32_t& length, void* data) {
  return ReadIn(slot, {true, static_cast<std::uint8_t>(requestType | 0x80)}, request, value, index, length, data);
}

std::uint32_t ControlIn(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint32_t& length, void* data) {
  InRoute route{};
  if (!RouteOf(slot, route)) return ERROR_NOT_SUPPORTED;
  return ReadIn(slot, route, request, value, index, length, data);
}

std::uint32_t ControlInForCaller(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::uint32_t* callerLength, void* data) {
  // The caller's length and the first byte of its buffer in one copy. Through WinUSB the
  // buffer's bytes are never sent (the device fills the data stage), so it is only
  // checked: when its first byte can be read, so can the rest of its page. The legacy
  // driver's request carries the data stage as it stands, the caller's bytes.
  std::uint32_t length = 0;
  std::uint8_t first = 0;
  const CallerMemory::Piece in[] = {{&length, callerLength, sizeof length}, {&first, data, 1}};
  const bool both = CallerMemory::Read(in, 2);
  if (!both && !CallerMemory::ReadValue(length, callerLength)) return ERROR_NOACCESS;
  InRoute route{};
  if (!RouteOf(slot, route)) return ERROR_NOT_SUPPORTED;
  // A buffer that runs into further pages (or whose first byte failed) is read whole.
  const bool checked = both && !route.legacy && length <= CallerMemory::BytesToPageEnd(data);
  TransferRoom room(route.header(), length, checked ? TransferRoom::kZeroed : TransferRoom::kFilledByCaller);
  if (!checked && !CallerMemory::Read(room.stage(), data, length)) return ERROR_NOACCESS;
  std::uint32_t answered = 0;
  if (const std::uint32_t r = SendIn(slot, route, request, value, index, room, answered)) return r;
  // The answer and its length go back in one copy, the answer first: a buffer that
  // cannot take it leaves the length as it was.
  length = answered;
  const CallerMemory::Piece out[] = {{room.stage(), data, length}, {&length, callerLength, sizeof length}};
  if (!CallerMemory::Write(out, 2)) return ERROR_NOACCESS;
  return 0;
}

std::uint32_t ControlOut(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint32_t length, const void* data) {
  const TUSBDriverType type = DeviceTable[slot].USBDriverType;
  if (type == dtWinUSB) {
    TransferRoom buf(0, length, TransferRoom::kFilledByCaller);
    if (!CallerMemory::Read(buf.stage(), data, length)) return ERROR_NOACCESS;
    std::uint32_t transferred = 0;
    const platform::SetupPacket setup{0x40, request, value, index, static_cast<std::uint16_t>(length)};
    if (!Host().WinUsbControlTransfer(GetThreadHandle(slot), setup, buf.stage(), length, &transferred))
      return MapTransferError(slot);
    return 0;
  }
  if (IsLegacy(type)) {
    TransferRoom buf(kRequestHeaderSize, length, TransferRoom::kFilledByCaller);
    if (!CallerMemory::Read(buf.stage(), data, length)) return ERROR_NOACCESS;
    std::uint32_t answered = 0;
    if (!LegacyControl(GetThreadHandle(slot), buf, 0x40, request, value, index, answered)) return MapTransferError(slot);
    return 0;
  }
  return ERROR_NOT_SUPPORTED;
}

std::uint32_t BulkTransfer(std::uint32_t slot, std::uint32_t pipeID, void* data, std::uint32_t length,
                           std::uint32_t& transferred) {
  const TUSBDriverType type = DeviceTable[slot].USBDriverType;
  const auto pipe = static_cast<std::uint8_t>(pipeID);
  if (type == dtWinUSB) {
    platform::SetLastError(ERROR_GEN_FAILURE);
    auto* bytes = static_cast<std::uint8_t*>(data);
    const bool ok = (pipeID & 0x80) ? Host().WinUsbReadPipe(GetThreadHandle(slot), pipe, bytes, length, &transferred)
                                    : Host().WinUsbWritePipe(GetThreadHandle(slot), pipe, bytes, length, &transferred);
    return ok ? 0 : MapTransferError(slot);
  }
  if (IsLegacy(type)) {
    std::uint8_t header[kRequestHeaderSize];
    BuildRequestHeader(header, 0, 0, 0, 0, 0, pipe, 0, type == dtCyUSB3 ? length : 0);
    if (!Host().DeviceIoControl(GetThreadHandle(slot), kIoctlBulkTransfer, header, kRequestHeaderSize, data, length,
                                &transferred))
      return MapTransferError(slot);
    transferred = std::min(transferred, length);
    return 0;
  }
  return ERROR_NOT_SUPPORTED;
}

std::uint32_t MapTransferError(std::uint32_t slot) {
  const std::uint32_t e = platform::LastError();
  if (e == 0) return ERROR_GEN_FAILURE;
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_INVALID_HANDLE || e == ERROR_DEVICE_NOT_CONNECTED ||
      e == ERROR_DEVICE_REMOVED) {
    TDeviceData& d = DeviceTable[slot];
    CloseDevice(slot);
    d.bDeviceWasHere = true;
    d.bOpen = false;
    d.bDACOpen = false;
    d.bDACClosing = false;
    // The digital stream went with the device: left open, it would be taken for a stream
    // of the next device claimed into the slot, and no close can reach a vanished slot.
    d.bDIOOpen = false;
    return ERROR_DEVICE_REMOVED;
  }
  return e;
}

}  // namespace kavrix
