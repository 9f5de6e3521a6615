// Linux real devices through libusb-1.0, behind the same seam as the Windows drivers.
//
// Devices of the configured vendor (UsbSelection) with product ID bit 15 set are listed
// in the WinUSB class: an exclusive open claims interface 0, and the WinUSB calls become
// control and bulk transfers on it. Devices with bit 15 clear wait for firmware: they
// are listed in the firmware loader's class with "PID_xxxx" in their path. The legacy
// driver's control-transfer and bus-speed requests are answered on every handle (the
// loader's writes, the firmware probe, the plug-and-play record). Nothing is listed in
// the legacy driver's class: Linux has no such driver.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace kavrix::platform {

std::shared_ptr<Backend> MakeLibusbBackend();

// One line about why the libusb backend in use finds no devices (no vendor ID
// configured, a setting it cannot read, libusb would not start); empty otherwise.
std::string LibusbStatus();

// The time limits of the transfers: WinUSB's default for the control pipe, and the
// legacy driver's limit for bulk pipes (so a worker waiting on a dead pipe still ends).
inline constexpr unsigned kLibusbControlTimeoutMs = 5000;
inline constexpr unsigned kLibusbBulkTimeoutMs = 42000;

}  // namespace kavrix::platform
