// Linux: the native backend is libusb where the library is built with it; without it
// the library finds no devices.
#include "kavrix/usb.h"
#include "platform/Platform.h"

#ifdef KAVRIX_WITH_LIBUSB
#include "platform/libusb/LibusbBackend.h"
#endif

namespace kavrix::platform {
#ifdef KAVRIX_WITH_LIBUSB
std::shared_ptr<Backend> NativeBackend() { return MakeLibusbBackend(); }
#else
std::shared_ptr<Backend> NativeBackend() { return NoDeviceBackend(); }
#endif
}  // namespace kavrix::platform

extern "C" KAVRIX_API const char* kavrix_usb_status(void) {
#ifdef KAVRIX_WITH_LIBUSB
  thread_local std::string text;
  text = kavrix::platform::LibusbStatus();
  return text.c_str();
#else
  return "";
#endif
}
