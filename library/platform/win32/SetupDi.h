// Device-interface enumeration through SetupAPI.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kavrix::platform::win32 {

// The paths of the present devices that expose the interface class, in SetupAPI's order.
std::vector<std::string> EnumerateInterfacePaths(const Guid& guid);

}  // namespace kavrix::platform::win32
