// Why the Linux real-device backend found no devices, in one line, or "".
#pragma once

#ifndef _WIN32
#include "kavrix/usb.h"
#endif

namespace kavrix::cli {

// Always "" on Windows: there the library reaches the devices through the system's
// drivers, and the libusb backend is not built.
inline const char* UsbStatusNote() {
#ifdef _WIN32
  return "";
#else
  const char* note = kavrix_usb_status();
  return note ? note : "";
#endif
}

}  // namespace kavrix::tool
