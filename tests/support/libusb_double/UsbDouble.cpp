// A stand-in for libusb-1.0: the part of its C API the library's libusb backend uses,
// answered by the simulator's devices, so the backend's own code runs against devices
// without hardware. It keeps to libusb's contract as the Linux kernel gives it:
// descriptors are cached copies (reading them is no transfer), interface 0 is claimed by
// one handle at a time, transfers go to the device and report its outcome in libusb's
// codes, a device that has left the bus answers LIBUSB_ERROR_NO_DEVICE, and a bad user
// buffer is reported, not touched.
#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "kavrix/kavrix_errors.h"
#include "platform/CallerMemory.h"
#include "sim/Simulator.h"

using kavrix::sim::Simulator;

struct libusb_context {
  int unused = 0;
};

struct libusb_device {
  std::shared_ptr<kavrix::sim::Device> sim;
  std::uint64_t instance = 0;  // the simulator's plug instance: its place on the bus
  int refs = 1;
};

struct libusb_device_handle {
  libusb_device* device = nullptr;
};

namespace {

std::mutex g_m;
// Interface 0 of a device (by plug instance) and the handle that holds it. Made on first
// use and never destroyed: the library's load-time discovery, linked into the same object
// before this file, claims devices before this file's static objects are constructed, and
// its unload releases them after the process's exit handlers have run.
std::map<std::uint64_t, libusb_device_handle*>& Claims() {
  static auto* claims = new std::map<std::uint64_t, libusb_device_handle*>;
  return *claims;
}

// What the kernel reports for a device's outcome, in libusb's terms.
int LibusbCodeOf(std::uint32_t windowsError) {
  switch (windowsError) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE: return LIBUSB_ERROR_NO_DEVICE;
    case ERROR_GEN_FAILURE: return LIBUSB_ERROR_PIPE;  // the device stalled the request
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT: return LIBUSB_ERROR_TIMEOUT;
    case ERROR_OPERATION_ABORTED: return LIBUSB_ERROR_INTERRUPTED;
    default: return LIBUSB_ERROR_IO;
  }
}

bool Claimed(libusb_device_handle* h) {
  std::lock_guard lock(g_m);
  auto it = Claims().find(h->device->instance);
  return it != Claims().end() && it->second == h;
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  auto* c = new (std::nothrow) libusb_context;
  if (!c) return LIBUSB_ERROR_NO_MEM;
  if (ctx) *ctx = c;
  else delete c;
  return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) { delete ctx; }

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
  const auto plugged = Simulator::Instance().Plugged();
  auto** out = new libusb_device*[plugged.size() + 1];
  for (std::size_t i = 0; i < plugged.size(); ++i) out[i] = new libusb_device{plugged[i].device, plugged[i].instance, 1};
  out[plugged.size()] = nullptr;
  *list = out;
  return static_cast<ssize_t>(plugged.size());
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
  std::lock_guard lock(g_m);
  ++dev->refs;
  return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
  if (!dev) return;
  {
    std::lock_guard lock(g_m);
    if (--dev->refs > 0) return;
  }
  delete dev;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref) {
  if (!list) return;
  if (unref)
    for (auto** p = list; *p; ++p) libusb_unref_device(*p);
  delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* d) {
  const auto b = dev->sim->DeviceDescriptor();
  if (b.size() < LIBUSB_DT_DEVICE_SIZE) return LIBUSB_ERROR_IO;
  auto w = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  *d = libusb_device_descriptor{b[0], b[1], w(2), b[4], b[5], b[6], b[7], w(8), w(10), w(12), b[14], b[15], b[16], b[17]};
  return 0;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
  return dev->sim->Spec().highSpeed ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) { return 1; }

// The port chain that gives each plug instance a place of its own on bus 1.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int len) {
  std::vector<uint8_t> chain;
  for (std::uint64_t v = dev->instance; v > 0; v /= 255) chain.insert(chain.begin(), static_cast<uint8_t>(1 + v % 255));
  if (static_cast<int>(chain.size()) > len) return LIBUSB_ERROR_OVERFLOW;
  std::memcpy(ports, chain.data(), chain.size());
  return static_cast<int>(chain.size());
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
  if (!dev->sim->Plugged()) return LIBUSB_ERROR_NO_DEVICE;
  *handle = new libusb_device_handle{libusb_ref_device(dev)};
  return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
  if (!h) return;
  {
    std::lock_guard lock(g_m);
    auto it = Claims().find(h->device->instance);
    if (it != Claims().end() && it->second == h) Claims().erase(it);
  }
  libusb_unref_device(h->device);
  delete h;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) { return h->device; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int number) {
  if (!h->device->sim->Plugged()) return LIBUSB_ERROR_NO_DEVICE;
  if (number != 0) return LIBUSB_ERROR_NOT_FOUND;
  std::lock_guard lock(g_m);
  auto [it, fresh] = Claims().emplace(h->device->instance, h);
  return fresh || it->second == h ? 0 : LIBUSB_ERROR_BUSY;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int number) {
  std::lock_guard lock(g_m);
  auto it = Claims().find(h->device->instance);
  if (number != 0 || it == Claims().end() || it->second != h) return LIBUSB_ERROR_NOT_FOUND;
  Claims().erase(it);
  return h->device->sim->Plugged() ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

// Asynchronous transfers. A transfer runs on the simulator's device when the thread that
// submitted it handles libusb's events (every user of the backend waits for its own
// transfer that way), so no thread of the double's own exists. A cancel reaches a transfer
// held back by the device (a pipe that never answers) through the device's cancel of the
// transfer's owner, the transfer itself; one not yet started ends cancelled when it runs.
namespace {

struct Submitted {
  std::thread::id by;
  bool running = false;
  bool cancelled = false;
};
std::condition_variable g_changed;
std::map<libusb_transfer*, Submitted>& Transfers() {
  static auto* transfers = new std::map<libusb_transfer*, Submitted>;
  return *transfers;
}

// What the kernel reports for the device's outcome, as a transfer's status.
libusb_transfer_status StatusOf(std::uint32_t windowsError) {
  if (windowsError == ERROR_OPERATION_ABORTED) return LIBUSB_TRANSFER_CANCELLED;
  switch (LibusbCodeOf(windowsError)) {
    case LIBUSB_ERROR_NO_DEVICE: return LIBUSB_TRANSFER_NO_DEVICE;
    case LIBUSB_ERROR_PIPE: return LIBUSB_TRANSFER_STALL;
    case LIBUSB_ERROR_TIMEOUT: return LIBUSB_TRANSFER_TIMED_OUT;
    default: return LIBUSB_TRANSFER_ERROR;
  }
}

// The transfer on the device, into a staging copy so that a bad user buffer is reported.
void Execute(libusb_transfer* t) {
  auto& dev = *t->dev_handle->device->sim;
  const auto owner = reinterpret_cast<std::uint64_t>(t);
  t->actual_length = 0;
  if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
    const std::uint8_t* p = t->buffer;
    const kavrix::sim::Setup setup{p[0], p[1], static_cast<std::uint16_t>(p[2] | p[3] << 8),
                                   static_cast<std::uint16_t>(p[4] | p[5] << 8),
                                   static_cast<std::uint16_t>(p[6] | p[7] << 8)};
    std::vector<std::uint8_t> stage(setup.length);
    std::uint8_t* data = t->buffer + LIBUSB_CONTROL_SETUP_SIZE;
    if (!setup.In() && !kavrix::CallerMemory::Read(stage.data(), data, setup.length)) {
      t->status = LIBUSB_TRANSFER_ERROR;
      return;
    }
    const kavrix::sim::Outcome o = dev.Control(setup, stage.data(), owner);
    if (!o.ok) {
      t->status = StatusOf(o.error);
      return;
    }
    const std::uint32_t n = setup.In() ? o.transferred : setup.length;
    if (setup.In() && !kavrix::CallerMemory::Write(data, stage.data(), n)) {
      t->status = LIBUSB_TRANSFER_ERROR;
      return;
    }
    t->actual_length = static_cast<int>(n);
    t->status = LIBUSB_TRANSFER_COMPLETED;
    return;
  }
  const bool out = (t->endpoint & LIBUSB_ENDPOINT_IN) == 0;
  const auto length = static_cast<std::size_t>(t->length);
  std::vector<std::uint8_t> stage(length);
  if (out && !kavrix::CallerMemory::Read(stage.data(), t->buffer, length)) {
    t->status = LIBUSB_TRANSFER_ERROR;
    return;
  }
  const kavrix::sim::Outcome o = dev.Bulk(t->endpoint, std::span<std::uint8_t>(stage.data(), length), out, owner);
  if (!o.ok) {
    t->status = StatusOf(o.error);
    return;
  }
  if (!out && !kavrix::CallerMemory::Write(t->buffer, stage.data(), o.transferred)) {
    t->status = LIBUSB_TRANSFER_ERROR;
    return;
  }
  t->actual_length = static_cast<int>(o.transferred);
  t->status = LIBUSB_TRANSFER_COMPLETED;
}

}  // namespace

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
  if (isoPackets != 0) return nullptr;  // the backend has no isochronous pipes
  return new (std::nothrow) libusb_transfer();
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) { delete t; }

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
  auto& dev = *t->dev_handle->device->sim;
  if (!dev.Plugged()) return LIBUSB_ERROR_NO_DEVICE;
  if (t->type == LIBUSB_TRANSFER_TYPE_BULK && !Claimed(t->dev_handle)) return LIBUSB_ERROR_NOT_FOUND;
  if (t->length < 0 || (t->type == LIBUSB_TRANSFER_TYPE_CONTROL && t->length < LIBUSB_CONTROL_SETUP_SIZE))
    return LIBUSB_ERROR_INVALID_PARAM;
  std::lock_guard lock(g_m);
  if (!Transfers().emplace(t, Submitted{std::this_thread::get_id()}).second) return LIBUSB_ERROR_BUSY;
  return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
  std::shared_ptr<kavrix::sim::Device> dev;
  {
    std::lock_guard lock(g_m);
    auto it = Transfers().find(t);
    if (it == Transfers().end() || (it->second.cancelled && !it->second.running)) return LIBUSB_ERROR_NOT_FOUND;
    it->second.cancelled = true;
    if (!it->second.running) return 0;
    dev = t->dev_handle->device->sim;
  }
  // Running: the device ends it if it holds it now; a cancel made before the device took
  // hold of it finds nothing, and the caller cancels again, as with the kernel.
  dev->CancelOwner(reinterpret_cast<std::uint64_t>(t));
  return 0;
}

// Runs the calling thread's submitted transfers, one at a time with its callback; waits
// at most `tv` for one when there is none.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv, int* completed) {
  std::unique_lock lock(g_m);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(tv ? tv->tv_sec : 60) +
                     std::chrono::microseconds(tv ? tv->tv_usec : 0);
  for (;;) {
    if (completed && *completed) return 0;
    libusb_transfer* mine = nullptr;
    for (auto& [t, s] : Transfers())
      if (s.by == std::this_thread::get_id() && !s.running) {
        mine = t;
        s.running = true;
        break;
      }
    if (mine) {
      const bool cancelledEarly = Transfers()[mine].cancelled;
      lock.unlock();
      if (cancelledEarly) {
        mine->actual_length = 0;
        mine->status = LIBUSB_TRANSFER_CANCELLED;
      } else {
        Execute(mine);
      }
      lock.lock();
      Transfers().erase(mine);
      lock.unlock();
      g_changed.notify_all();
      mine->callback(mine);
      return 0;
    }
    if (g_changed.wait_until(lock, until) == std::cv_status::timeout) return 0;
  }
}

// One configuration, interface 0 with one alternate setting and the device's endpoints.
int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, libusb_config_descriptor** config) {
  const auto endpoints = dev->sim->Endpoints();
  auto* eps = new libusb_endpoint_descriptor[endpoints.size()]();
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    eps[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
    eps[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
    eps[i].bEndpointAddress = endpoints[i].address;
    eps[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    eps[i].wMaxPacketSize = endpoints[i].maxPacketSize;
  }
  auto* setting = new libusb_interface_descriptor();
  setting->bLength = LIBUSB_DT_INTERFACE_SIZE;
  setting->bDescriptorType = LIBUSB_DT_INTERFACE;
  setting->bNumEndpoints = static_cast<uint8_t>(endpoints.size());
  setting->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
  setting->endpoint = eps;
  auto* iface = new libusb_interface();
  iface->altsetting = setting;
  iface->num_altsetting = 1;
  auto* c = new libusb_config_descriptor();
  c->bLength = LIBUSB_DT_CONFIG_SIZE;
  c->bDescriptorType = LIBUSB_DT_CONFIG;
  c->bNumInterfaces = 1;
  c->bConfigurationValue = 1;
  c->interface = iface;
  *config = c;
  return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* c) {
  if (!c) return;
  delete[] c->interface->altsetting->endpoint;
  delete c->interface->altsetting;
  delete c->interface;
  delete c;
}

const char* LIBUSB_CALL libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    default: return "**UNKNOWN**";
  }
}

}  // extern "C"
