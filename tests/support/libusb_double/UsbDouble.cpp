// A stand-in for libusb-1.0: the part of its C API the library's libusb backend uses,
// answered by the simulator's devices, so the backend's own code runs against devices
// without hardware. It keeps to libusb's contract as the Linux kernel gives it:
// descriptors are cached copies (reading them is no transfer), interface 0 is claimed by
// one handle at a time, transfers go to the device and report its outcome in libusb's
// codes, a device that has left the bus answers LIBUSB_ERROR_NO_DEVICE, and a bad user
// buffer is reported, not touched.
#include <libusb.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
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

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value,
                                        uint16_t index, unsigned char* data, uint16_t length, unsigned int) {
  auto& dev = *h->device->sim;
  if (!dev.Plugged()) return LIBUSB_ERROR_NO_DEVICE;
  const kavrix::sim::Setup setup{type, request, value, index, length};
  std::vector<std::uint8_t> stage(length);
  if (!setup.In() && !kavrix::CallerMemory::Read(stage.data(), data, length)) return LIBUSB_ERROR_IO;
  const kavrix::sim::Outcome o = dev.Control(setup, stage.data());
  if (!o.ok) return LibusbCodeOf(o.error);
  if (setup.In() && !kavrix::CallerMemory::Write(data, stage.data(), o.transferred)) return LIBUSB_ERROR_IO;
  return static_cast<int>(setup.In() ? o.transferred : length);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                                     int* transferred, unsigned int) {
  if (transferred) *transferred = 0;
  auto& dev = *h->device->sim;
  if (!dev.Plugged()) return LIBUSB_ERROR_NO_DEVICE;
  if (!Claimed(h)) return LIBUSB_ERROR_NOT_FOUND;
  if (length < 0) return LIBUSB_ERROR_INVALID_PARAM;
  const bool out = (endpoint & LIBUSB_ENDPOINT_IN) == 0;
  thread_local std::vector<std::uint8_t> stage;
  if (stage.size() < static_cast<std::size_t>(length)) stage.resize(static_cast<std::size_t>(length));
  if (out && !kavrix::CallerMemory::Read(stage.data(), data, static_cast<std::size_t>(length))) return LIBUSB_ERROR_IO;
  const kavrix::sim::Outcome o =
      dev.Bulk(endpoint, std::span<std::uint8_t>(stage.data(), static_cast<std::size_t>(length)), out);
  if (!o.ok) return LibusbCodeOf(o.error);
  if (!out && !kavrix::CallerMemory::Write(data, stage.data(), o.transferred)) return LIBUSB_ERROR_IO;
  if (transferred) *transferred = static_cast<int>(o.transferred);
  return 0;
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
