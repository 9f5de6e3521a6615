// Linux without a real-device backend built: the library finds no devices.
#include "platform/Platform.h"

namespace kavrix::platform {
std::shared_ptr<Backend> NativeBackend() { return NoDeviceBackend(); }
}  // namespace kavrix::platform
