#include "platform/libusb/LibusbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kavrix/kavrix_errors.h"
#include "platform/DeviceClasses.h"
#include "platform/LegacyRequest.h"
#include "platform/Trace.h"
#include "platform/libusb/LibusbErrors.h"
#include "platform/libusb/UsbSelection.h"

namespace kavrix::platform {
namespace {

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}
bool FailUsb(int error) { return Fail(WindowsCodeOfLibusbError(error)); }

// One open device: closed (and its interface released) when the last handle on it,
// file or interface, has gone, so a transfer still running keeps it alive.
struct Link {
  libusb_device_handle* usb = nullptr;
  bool claimed = false;
  // The transfers submitted on it and not yet reaped: their endpoint (0 for the control
  // pipe) and the handle of ours they were made on, for an abort of a pipe or a cancel of
  // a handle's requests.
  struct InFlight {
    libusb_transfer* transfer;
    std::uint8_t endpoint;
    Handle owner;
  };
  std::mutex m;
  std::vector<InFlight> inFlight;
  ~Link() {
    if (claimed) libusb_release_interface(usb, 0);
    libusb_close(usb);
  }
};

class LibusbBackend final : public Backend {
 public:
  LibusbBackend() : selection_(ReadUsbSelection()) {}

  std::string Status() {
    std::lock_guard lock(m_);
    if (!selection_.problem.empty()) return "libusb: " + selection_.problem + "; no devices searched";
    if (!selection_.vendorId)
      return "libusb: no USB vendor ID configured (KAVRIX_USB_VID, ~/.config/kavrix/usb.conf or "
             "/etc/kavrix/usb.conf); no devices searched";
    if (initError_ != 0) return std::string("libusb: cannot start (") + libusb_error_name(initError_) + ")";
    return "";
  }

  std::vector<std::string> ListInterfacePaths(const Guid& guid) override {
    std::vector<std::string> paths;
    const bool winusb = guid == kWinUsbDeviceClass;
    if (!winusb && !(guid == kFirmwareLoaderClass)) return paths;
    ForEachDevice([&](libusb_device*, const std::string& path, std::uint16_t pid) {
      if (((pid & 0x8000) != 0) == winusb) paths.push_back(path);
      return false;
    });
    return paths;
  }

  Handle OpenDevicePath(const std::string& path, bool shared, bool /*overlapped*/) override {
    int error = LIBUSB_ERROR_NO_DEVICE;
    std::shared_ptr<Link> link;
    ForEachDevice([&](libusb_device* dev, const std::string& p, std::uint16_t) {
      if (p != path) return false;
      libusb_device_handle* usb = nullptr;
      error = libusb_open(dev, &usb);
      if (error != 0) return true;
      link = std::make_shared<Link>();
      link->usb = usb;
      // An exclusive open holds interface 0, which no other handle, in this process or
      // another, can then claim.
      if (!shared) {
        error = libusb_claim_interface(usb, 0);
        link->claimed = error == 0;
      }
      return true;
    });
    if (error != 0) {
      link.reset();
      SetLastError(error == LIBUSB_ERROR_NO_DEVICE ? ERROR_FILE_NOT_FOUND : WindowsCodeOfLibusbError(error));
      return kInvalidHandle;
    }
    return Add({Kind::File, std::move(link)});
  }

  bool CloseHandle(Handle h) override { return Remove(h, Kind::File); }

  // The legacy driver's control-transfer and bus-speed requests, on any handle of a
  // device. Linux has one way to every device, so the requests the library makes of the
  // legacy driver (the loader's writes, the firmware probe, the plug-and-play record,
  // the bus speed) are served for all of them; on Windows a WinUSB handle refuses them.
  // The driver-version and bulk requests have no driver here to answer them.
  bool DeviceIoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
                       std::uint32_t* returned) override {
    if (returned) *returned = 0;
    auto link = Find(h, Kind::File);
    if (!link) link = Find(h, Kind::Interface);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    if (code == kIoctlBusSpeed) {
      if (!out || outLen < 4) return Fail(ERROR_INSUFFICIENT_BUFFER);
      const int speed = libusb_get_device_speed(libusb_get_device(link->usb));
      if (speed == LIBUSB_SPEED_UNKNOWN) return Fail(ERROR_NOT_SUPPORTED);
      const std::uint32_t answer = speed >= LIBUSB_SPEED_HIGH ? 2 : 1;
      std::memcpy(out, &answer, sizeof answer);
      if (returned) *returned = sizeof answer;
      return true;
    }
    if (code != kIoctlControlTransfer) return Fail(ERROR_INVALID_FUNCTION);
    LegacyControlRequest r;
    if (!DecodeControlRequest(in, inLen, out, outLen, r)) return Fail(ERROR_INVALID_PARAMETER);
    std::uint32_t n = 0;
    if (!Control(*link, h, r.setup, r.data, &n, kLegacyTimeoutSeconds * 1000)) return false;
    if (returned) *returned = kRequestHeaderSize + n;
    return true;
  }

  // libusb stands where WinUSB.dll does. It is started only once there is a vendor to
  // look for, so a process that loads the library for nothing starts no libusb threads.
  bool BindWinUsb() override {
    {
      std::lock_guard lock(m_);
      if (!selection_.vendorId) return true;
    }
    if (Context()) return true;
    std::lock_guard lock(m_);
    return FailUsb(initError_);
  }

  bool WinUsbInitialize(Handle file, Handle* iface) override {
    auto link = Find(file, Kind::File);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    if (!link->claimed) return Fail(ERROR_INVALID_FUNCTION);
    *iface = Add({Kind::Interface, std::move(link)});
    return true;
  }

  bool WinUsbFree(Handle iface) override { return Remove(iface, Kind::Interface); }

  bool WinUsbControlTransfer(Handle iface, SetupPacket setup, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* transferred) override {
    auto link = Find(iface, Kind::Interface);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    if (length < setup.Length) return Fail(ERROR_INVALID_PARAMETER);
    return Control(*link, iface, setup, buffer, transferred, kLibusbControlTimeoutMs);
  }

  bool WinUsbGetDescriptor(Handle iface, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                           std::uint8_t* buffer, std::uint32_t length, std::uint32_t* transferred) override {
    auto link = Find(iface, Kind::Interface);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    const SetupPacket setup{LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                            static_cast<std::uint16_t>(type << 8 | index), language,
                            static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length)};
    return Control(*link, iface, setup, buffer, transferred, kLibusbControlTimeoutMs);
  }

  bool WinUsbQueryInterfaceSettings(Handle iface, std::uint8_t alternate, InterfaceInfo* info) override {
    return WithSetting(iface, alternate, [&](const libusb_interface_descriptor& d) {
      *info = InterfaceInfo{d.bInterfaceNumber, d.bAlternateSetting, d.bNumEndpoints};
      return true;
    });
  }

  bool WinUsbQueryPipe(Handle iface, std::uint8_t alternate, std::uint8_t pipeIndex, PipeInfo* info) override {
    return WithSetting(iface, alternate, [&](const libusb_interface_descriptor& d) {
      if (pipeIndex >= d.bNumEndpoints) return Fail(ERROR_NO_MORE_ITEMS);
      const libusb_endpoint_descriptor& e = d.endpoint[pipeIndex];
      *info = PipeInfo{static_cast<std::uint32_t>(e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK), e.bEndpointAddress,
                       e.wMaxPacketSize, e.bInterval};
      return true;
    });
  }

  bool WinUsbWritePipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t* transferred) override {
    return Bulk(iface, static_cast<std::uint8_t>(pipeId & ~LIBUSB_ENDPOINT_IN), buffer, length, transferred);
  }

  bool WinUsbReadPipe(Handle iface, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* transferred) override {
    return Bulk(iface, static_cast<std::uint8_t>(pipeId | LIBUSB_ENDPOINT_IN), buffer, length, transferred);
  }

  // Cancels the pipe's transfers in flight, whichever thread waits for them: each ends
  // with ERROR_OPERATION_ABORTED. The pipe ID's direction bit names the endpoint.
  bool WinUsbAbortPipe(Handle iface, std::uint8_t pipeId) override {
    auto link = Find(iface, Kind::Interface);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    Cancel(*link, [pipeId](const Link::InFlight& f) { return f.endpoint == pipeId; });
    return true;
  }

  // The requests made on a file handle (the legacy driver's control transfers).
  bool CancelIoEx(Handle h) override {
    auto link = Find(h, Kind::File);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    return Cancel(*link, [h](const Link::InFlight& f) { return f.owner == h; }) ? true : Fail(ERROR_NOT_FOUND);
  }

 private:
  enum class Kind { File, Interface };
  struct Open {
    Kind kind;
    std::shared_ptr<Link> link;
  };

  // libusb's context, made on first use; null when libusb will not start.
  libusb_context* Context() {
    std::lock_guard lock(m_);
    if (!ctx_ && initError_ == 0) initError_ = libusb_init(&ctx_);
    return initError_ == 0 ? ctx_ : nullptr;
  }

  // The path of a device: its bus and port numbers, then its IDs (a device that loads
  // its firmware comes back under another product ID, so under another path).
  static std::string PathOf(libusb_device* dev, std::uint16_t vid, std::uint16_t pid) {
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < n; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
    char ids[32];
    std::snprintf(ids, sizeof ids, ":VID_%04X&PID_%04X", vid, pid);
    return path + ids;
  }

  // Calls f(device, path, product ID) for every device of the family until it answers
  // true. Devices whose descriptor cannot be read are left out.
  template <typename F>
  void ForEachDevice(F&& f) {
    UsbSelection selection;
    {
      std::lock_guard lock(m_);
      selection = selection_;
    }
    if (!selection.vendorId) return;
    libusb_context* ctx = Context();
    if (!ctx) return;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != 0 || !selection.Matches(d.idVendor, d.idProduct)) continue;
      if (f(list[i], PathOf(list[i], d.idVendor, d.idProduct), d.idProduct)) break;
    }
    if (count >= 0) libusb_free_device_list(list, 1);
  }

  // The setup packet goes in front of the data stage, in a buffer of the transfer's own.
  bool Control(Link& link, Handle owner, const SetupPacket& setup, std::uint8_t* buffer, std::uint32_t* transferred,
               unsigned timeoutMs) {
    if (transferred) *transferred = 0;
    if (!buffer && setup.Length) return Fail(ERROR_NOACCESS);  // as the Windows drivers answer
    std::vector<std::uint8_t> stage(LIBUSB_CONTROL_SETUP_SIZE + std::size_t{setup.Length});
    libusb_fill_control_setup(stage.data(), setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length);
    const bool in = (setup.RequestType & LIBUSB_ENDPOINT_IN) != 0;
    if (!in && setup.Length) std::memcpy(stage.data() + LIBUSB_CONTROL_SETUP_SIZE, buffer, setup.Length);
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    libusb_fill_control_transfer(t, link.usb, stage.data(), nullptr, nullptr, timeoutMs);
    std::uint32_t n = 0;
    const bool ok = Run(link, owner, t, n);
    libusb_free_transfer(t);
    if (!ok) return false;
    if (in && n) std::memcpy(buffer, stage.data() + LIBUSB_CONTROL_SETUP_SIZE, n);
    if (transferred) *transferred = in ? n : setup.Length;
    return true;
  }

  // The bulk transfer runs straight on the caller's buffer; a buffer the kernel cannot
  // reach ends in an error, not a fault (no buffer at all: ERROR_NOACCESS, as on Windows;
  // usbfs would refuse it with EFAULT, which libusb reports as a plain I/O error).
  bool Bulk(Handle iface, std::uint8_t endpoint, std::uint8_t* buffer, std::uint32_t length,
            std::uint32_t* transferred) {
    if (transferred) *transferred = 0;
    auto link = Find(iface, Kind::Interface);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    if (length > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
    if (!buffer && length) return Fail(ERROR_NOACCESS);
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    libusb_fill_bulk_transfer(t, link->usb, endpoint, buffer, static_cast<int>(length), nullptr, nullptr,
                              kLibusbBulkTimeoutMs);
    std::uint32_t n = 0;
    const bool ok = Run(*link, iface, t, n);
    libusb_free_transfer(t);
    if (transferred) *transferred = n;
    return ok;
  }

  static void LIBUSB_CALL Completed(libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }

  // Submits the transfer and waits for it, handling libusb's events meanwhile (any
  // thread's completions; libusb lets one thread at a time do that). Listed as in flight
  // until it is reaped, so that an abort from another thread can cancel it.
  bool Run(Link& link, Handle owner, libusb_transfer* t, std::uint32_t& n) {
    libusb_context* ctx = Context();
    if (!ctx) return FailUsb(LIBUSB_ERROR_OTHER);
    int completed = 0;
    t->callback = &Completed;
    t->user_data = &completed;
    {
      std::lock_guard lock(link.m);
      if (const int r = libusb_submit_transfer(t); r != 0) return FailUsb(r);
      link.inFlight.push_back({t, t->endpoint, owner});
    }
    while (!completed) {
      timeval tv{1, 0};
      if (const int r = libusb_handle_events_timeout_completed(ctx, &tv, &completed);
          r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
        // libusb could not wait: the transfer is cancelled and still waited for, since it
        // runs on memory of ours.
        libusb_cancel_transfer(t);
      }
    }
    {
      std::lock_guard lock(link.m);
      auto& f = link.inFlight;
      f.erase(std::remove_if(f.begin(), f.end(), [t](const Link::InFlight& e) { return e.transfer == t; }), f.end());
    }
    n = t->actual_length > 0 ? static_cast<std::uint32_t>(t->actual_length) : 0;
    switch (t->status) {
      case LIBUSB_TRANSFER_COMPLETED: return true;
      case LIBUSB_TRANSFER_CANCELLED: return Fail(ERROR_OPERATION_ABORTED);
      case LIBUSB_TRANSFER_TIMED_OUT: return FailUsb(LIBUSB_ERROR_TIMEOUT);
      case LIBUSB_TRANSFER_STALL: return FailUsb(LIBUSB_ERROR_PIPE);
      case LIBUSB_TRANSFER_NO_DEVICE: return FailUsb(LIBUSB_ERROR_NO_DEVICE);
      case LIBUSB_TRANSFER_OVERFLOW: return FailUsb(LIBUSB_ERROR_OVERFLOW);
      default: return FailUsb(LIBUSB_ERROR_IO);
    }
  }

  // Cancels the link's transfers in flight that `match` picks; false when there was none.
  template <typename Match>
  static bool Cancel(Link& link, Match match) {
    bool any = false;
    std::lock_guard lock(link.m);
    for (const auto& f : link.inFlight)
      if (match(f) && libusb_cancel_transfer(f.transfer) == 0) any = true;
    return any;
  }

  // Runs f on interface 0's alternate setting of the active configuration.
  template <typename F>
  bool WithSetting(Handle iface, std::uint8_t alternate, F&& f) {
    auto link = Find(iface, Kind::Interface);
    if (!link) return Fail(ERROR_INVALID_HANDLE);
    libusb_config_descriptor* config = nullptr;
    if (const int r = libusb_get_active_config_descriptor(libusb_get_device(link->usb), &config); r != 0)
      return FailUsb(r);
    struct Freer {
      libusb_config_descriptor* c;
      ~Freer() { libusb_free_config_descriptor(c); }
    } freer{config};
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& in = config->interface[i];
      if (in.num_altsetting < 1 || in.altsetting[0].bInterfaceNumber != 0) continue;
      if (alternate >= in.num_altsetting) return Fail(ERROR_NO_MORE_ITEMS);
      return f(in.altsetting[alternate]);
    }
    return Fail(ERROR_NO_MORE_ITEMS);
  }

  Handle Add(Open o) {
    std::lock_guard lock(m_);
    const Handle h = next_;
    next_ += 4;
    opens_.emplace(h, std::move(o));
    return h;
  }

  std::shared_ptr<Link> Find(Handle h, Kind kind) {
    std::lock_guard lock(m_);
    auto it = opens_.find(h);
    if (it == opens_.end() || it->second.kind != kind) return nullptr;
    return it->second.link;
  }

  bool Remove(Handle h, Kind kind) {
    std::shared_ptr<Link> last;  // released outside the lock: closing may wait for libusb
    {
      std::lock_guard lock(m_);
      auto it = opens_.find(h);
      if (it == opens_.end() || it->second.kind != kind) return Fail(ERROR_INVALID_HANDLE);
      last = std::move(it->second.link);
      opens_.erase(it);
    }
    return true;
  }

  std::mutex m_;
  UsbSelection selection_;
  libusb_context* ctx_ = nullptr;
  int initError_ = 0;
  std::map<Handle, Open> opens_;
  Handle next_ = 0x1000;
};

std::mutex g_made;
std::weak_ptr<LibusbBackend> g_backend;

}  // namespace

std::shared_ptr<Backend> MakeLibusbBackend() {
  auto b = std::make_shared<LibusbBackend>();
  std::lock_guard lock(g_made);
  g_backend = b;
  return b;
}

std::string LibusbStatus() {
  std::shared_ptr<LibusbBackend> b;
  {
    std::lock_guard lock(g_made);
    b = g_backend.lock();
  }
  if (!b || static_cast<const Backend*>(b.get()) != Untraced(&Host())) return "";
  return b->Status();
}

}  // namespace kavrix::platform
