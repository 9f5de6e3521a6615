// The simulator's plugged devices as sysfs USB devices of a umockdev testbed, kept in
// line with the simulator whenever libusb looks at the bus.
//
// libusb learns of devices from udev: it lists them once when it starts, then follows
// udev's events, and it drains the pending events each time the device list is asked
// for. So the bus is brought in line with the simulator exactly there, in front of
// libudev's udev_monitor_receive_device (this library is preloaded, so its definition
// comes first): a bench loaded, a device plugged or unplugged, a firmware restart, are
// all seen by the next discovery, as on a machine where the kernel has already
// announced them. A device that leaves the bus during a transfer is announced at once.
#include <dlfcn.h>
// libudev declares these; its header is not needed for one forwarded call.
struct udev_monitor;
struct udev_device;

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "sim/Simulator.h"
#include "support/umockdev/UsbfsBus.h"

namespace kavrix::umockdev {
namespace {

struct Port {
  std::uint64_t instance;
  std::shared_ptr<sim::Device> device;
  std::string syspath;
  std::shared_ptr<UsbfsFile> file;
  std::string devnode;
};

struct Bus {
  std::recursive_mutex m;
  UMockdevTestbed* testbed = nullptr;
  // From the testbed's start to its folder's removal at exit; only then may the bus
  // follow the simulator. libusb's event thread is never stopped: it still reads events
  // while the process exits, after the library has released the simulator, so it would
  // remove every device again from a folder being deleted.
  std::atomic<bool> live{false};
  std::map<std::uint64_t, Port> ports;
  // Files of removed devices: an application may still hold them open, and umockdev
  // keeps calling their handler, which answers ENODEV.
  std::vector<std::shared_ptr<UsbfsFile>> removed;
  // Events sent and not yet read by libusb. A udev monitor's socket holds only a few
  // (the kernel's queue of a datagram socket), so a bench of many devices is announced
  // a few at a time, each time libusb reads an event.
  int unread = 0;
};

constexpr int kEventsInFlight = 6;

// Made before anything else of the library runs (libusb must find the testbed when it
// starts) and never destroyed: libusb's threads may look at it until the process ends.
Bus& TheBus() {
  static auto* bus = new Bus;
  return *bus;
}

std::string Hex4(std::uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04x", v);
  return s;
}

// Where the testbed keeps the file of a device node.
std::filesystem::path NodePath(Bus& bus, const std::string& devnode) {
  gchar* root = umockdev_testbed_get_root_dir(bus.testbed);
  std::filesystem::path path = std::string(root) + devnode;
  g_free(root);
  return path;
}

void Add(Bus& bus, const sim::Simulator::Entry& e) {
  const BusPlace place = PlaceOf(e.instance);
  const std::string descriptors = SysfsDescriptors(*e.device);
  const auto* d = reinterpret_cast<const std::uint8_t*>(descriptors.data());
  const auto vid = static_cast<std::uint16_t>(d[8] | d[9] << 8);
  const auto pid = static_cast<std::uint16_t>(d[10] | d[11] << 8);
  const auto bcd = static_cast<std::uint16_t>(d[12] | d[13] << 8);
  const std::string bus3 = std::to_string(place.bus), dev3 = std::to_string(place.devnum);
  const std::string devname = place.DevNode();
  const std::string product = Hex4(vid) + "/" + Hex4(pid) + "/" + Hex4(bcd);
  const std::string speed = e.device->Spec().highSpeed ? "480" : "12";
  // usbfs files are character devices of major 189, one minor per bus place.
  const std::string dev = "189:" + std::to_string((place.bus - 1) * 128 + place.devnum - 1);
  // Adding the device sends udev's "add" event; libusb reads it once this call returns,
  // when the descriptors and the device file are in place.
  // sysfs attributes are lines of text.
  auto line = [](const std::string& v) { return v + "\n"; };
  const std::string a[] = {line(bus3), line(dev3), line(speed), line(Hex4(vid)), line(Hex4(pid)), line(Hex4(bcd)),
                           line("1")};
  gchar* syspath = umockdev_testbed_add_device(
      bus.testbed, "usb", place.SysName().c_str(), nullptr,
      // attributes
      "dev", dev.c_str(), "busnum", a[0].c_str(), "devnum", a[1].c_str(), "speed", a[2].c_str(), "idVendor",
      a[3].c_str(), "idProduct", a[4].c_str(), "bcdDevice", a[5].c_str(), "bConfigurationValue", a[6].c_str(),
      "bNumConfigurations", a[6].c_str(), nullptr,
      // udev properties
      "DEVTYPE", "usb_device", "DEVNAME", devname.c_str(), "BUSNUM", place.DevNode().substr(13, 3).c_str(),
      "DEVNUM", place.DevNode().substr(17, 3).c_str(), "PRODUCT", product.c_str(), nullptr);
  if (!syspath) {
    std::fprintf(stderr, "umockdev bus: cannot add %s\n", place.SysName().c_str());
    return;
  }
  umockdev_testbed_set_attribute_binary(bus.testbed, syspath, "descriptors",
                                        reinterpret_cast<guint8*>(const_cast<char*>(descriptors.data())),
                                        static_cast<gint>(descriptors.size()));
  // The device file itself (umockdev makes only its number); its ioctls go to the file's
  // handler.
  std::error_code ignored;
  std::filesystem::create_directories(NodePath(bus, place.DevNode()).parent_path(), ignored);
  std::ofstream(NodePath(bus, place.DevNode()));
  Port port{e.instance, e.device, syspath, MakeUsbfsFile(e.device), place.DevNode()};
  g_free(syspath);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(bus.testbed, place.DevNode().c_str(), HandlerOf(*port.file), &error)) {
    std::fprintf(stderr, "umockdev bus: cannot attach %s: %s\n", place.DevNode().c_str(), error->message);
    g_error_free(error);
  }
  bus.ports.emplace(e.instance, std::move(port));
}

void Remove(Bus& bus, Port& port) {
  Disconnect(*port.file);
  std::error_code ignored;
  std::filesystem::remove(NodePath(bus, port.devnode), ignored);
  umockdev_testbed_uevent(bus.testbed, port.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(bus.testbed, port.syspath.c_str());
  bus.removed.push_back(port.file);
}

__attribute__((constructor(101))) void StartBus() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "libumockdev-preload")) {
    std::fprintf(stderr, "umockdev bus: not preloaded (LD_PRELOAD must start with libumockdev-preload.so)\n");
    return;
  }
  // The library in this process takes its native backend, the libusb one, and looks for
  // the simulated devices' vendor (unless the environment already says otherwise).
  // Once per test: a program the test starts inherits what the test made of them.
  if (!std::getenv("KAVRIX_UMOCKDEV_SELECTED")) {
    setenv("KAVRIX_UMOCKDEV_SELECTED", "1", 1);
    setenv("KAVRIX_BACKEND", "native", 0);
    setenv("KAVRIX_USB_VID", "4B58", 0);
  }
  Bus& bus = TheBus();
  bus.testbed = umockdev_testbed_new();
  // libusb reads descriptors from sysfs only when the USB bus directory exists at its
  // start, as it does on every machine with a USB controller.
  gchar* sys = umockdev_testbed_get_sys_dir(bus.testbed);
  const std::string devices = std::string(sys) + "/bus/usb/devices";
  g_free(sys);
  g_mkdir_with_parents(devices.c_str(), 0755);
  bus.live = true;
}

__attribute__((destructor(101))) void StopBus() {
  // The testbed's folder goes with the process (removed here, not by a program: a child
  // would inherit the preloads).
  Bus& bus = TheBus();
  std::lock_guard lock(bus.m);
  if (!bus.live) return;
  bus.live = false;
  gchar* root = umockdev_testbed_get_root_dir(bus.testbed);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  g_free(root);
}

}  // namespace

std::string BusPlace::SysName() const { return std::to_string(bus) + "-" + std::to_string(devnum); }

std::string BusPlace::DevNode() const {
  char s[32];
  std::snprintf(s, sizeof s, "/dev/bus/usb/%03u/%03u", bus, devnum);
  return s;
}

BusPlace PlaceOf(std::uint64_t instance) {
  // Device number 1 is each bus's root hub.
  const std::uint64_t i = (instance - 1) % (255 * 126);
  return BusPlace{static_cast<std::uint8_t>(1 + i / 126), static_cast<std::uint8_t>(2 + i % 126)};
}

std::string SysfsDescriptors(const sim::Device& device) {
  std::string out;
  for (std::uint8_t b : device.DeviceDescriptor()) out.push_back(static_cast<char>(b));
  out.resize(18);
  out[17] = 1;  // bNumConfigurations
  const auto endpoints = device.Endpoints();
  const auto total = static_cast<std::uint16_t>(9 + 9 + 7 * endpoints.size());
  const char config[] = {9, 2, static_cast<char>(total & 0xFF), static_cast<char>(total >> 8), 1, 1, 0,
                         static_cast<char>(0x80), 50};
  const char iface[] = {9, 4, 0, 0, static_cast<char>(endpoints.size()), static_cast<char>(0xFF), 0, 0, 0};
  out.append(config, sizeof config);
  out.append(iface, sizeof iface);
  for (const auto& e : endpoints) {
    const char ep[] = {7, 5, static_cast<char>(e.address), 2, static_cast<char>(e.maxPacketSize & 0xFF),
                       static_cast<char>(e.maxPacketSize >> 8), 0};
    out.append(ep, sizeof ep);
  }
  return out;
}

void SyncBus() {
  Bus& bus = TheBus();
  if (!bus.live) return;
  const auto plugged = sim::Simulator::Instance().Plugged();
  std::lock_guard lock(bus.m);
  if (!bus.live) return;  // the process is ending: the testbed's folder is gone
  std::map<std::uint64_t, const sim::Simulator::Entry*> now;
  for (const auto& e : plugged)
    if (e.device->Plugged()) now.emplace(e.instance, &e);
  for (auto it = bus.ports.begin(); it != bus.ports.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    if (bus.unread >= kEventsInFlight) return;
    Remove(bus, it->second);
    ++bus.unread;
    it = bus.ports.erase(it);
  }
  // libusb puts each device it learns of at the head of its list, so devices plugged
  // together are announced last-plugged first: libusb then lists them in plug order, as
  // the simulator numbers them (the kernel is free to announce them in any order).
  for (auto it = now.rbegin(); it != now.rend(); ++it) {
    if (bus.ports.count(it->first)) continue;
    if (bus.unread >= kEventsInFlight) return;
    Add(bus, *it->second);
    ++bus.unread;
  }
}

void EventRead(bool some) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.m);
  // None left to read: every event sent has been read (or dropped).
  if (!some) bus.unread = 0;
  else if (bus.unread > 0) --bus.unread;
}

}  // namespace kavrix::umockdev

// libudev's call, with the bus brought in line first (see above).
extern "C" __attribute__((visibility("default"))) struct udev_device* udev_monitor_receive_device(
    struct udev_monitor* monitor) {
  using Receive = struct udev_device* (*)(struct udev_monitor*);
  static const auto real = reinterpret_cast<Receive>(dlsym(RTLD_NEXT, "udev_monitor_receive_device"));
  kavrix::umockdev::SyncBus();
  struct udev_device* event = real ? real(monitor) : nullptr;
  kavrix::umockdev::EventRead(event != nullptr);
  return event;
}
