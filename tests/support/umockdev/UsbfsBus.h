// The simulator's devices as the Linux kernel shows USB devices to libusb, through
// umockdev (preloaded into the test process): each plugged device is a sysfs USB device
// (descriptors, bus and device numbers, speed, IDs) with a usbfs device file whose ioctls
// are answered from the simulated device. Plugging and unplugging become udev "add" and
// "remove" events, so the real libusb-1.0 finds, opens and loses devices the way it does
// on a real machine.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/Device.h"

namespace kavrix::umockdev {

// Where a plugged device sits: bus and device numbers, unique among devices plugged at
// the same time (and, up to 32,385 plugs in one process, for its life).
struct BusPlace {
  std::uint8_t bus;
  std::uint8_t devnum;
  std::string SysName() const;  // "B-P": libusb's port chain is the one port P
  std::string DevNode() const;  // "/dev/bus/usb/BBB/DDD"
};
BusPlace PlaceOf(std::uint64_t instance);

// The sysfs "descriptors" file of a device: its device descriptor, then its one
// configuration (interface 0, alternate setting 0, the device's bulk endpoints).
std::string SysfsDescriptors(const sim::Device& device);

// The usbfs device file of one device: answers the ioctls libusb makes on it.
class UsbfsFile;
std::shared_ptr<UsbfsFile> MakeUsbfsFile(std::shared_ptr<sim::Device> device);
UMockdevIoctlBase* HandlerOf(UsbfsFile& file);
// The device has left the bus: URBs still waiting end as the kernel ends them
// (-ESHUTDOWN) and every later request fails with ENODEV.
void Disconnect(UsbfsFile& file);

// Brings the testbed in line with the simulator's plugged devices (adds, removes,
// re-enumerations), sending the udev events. Safe from any thread.
void SyncBus();
// For the poll in front of libc's: URBs that became ready to reap (or were reaped:
// negative), and a file whose device left the bus.
void UrbsReapable(long change);
void FileGone();

// libusb has read one of the events (`some`), or found none left.
void EventRead(bool some);

}  // namespace kavrix::umockdev
