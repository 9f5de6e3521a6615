// Finding the family's devices on both driver paths and claiming slots for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DeviceTable.h"

namespace kavrix {

void BindWinUSB();
bool WinUSBAvailable();
std::vector<std::string> ListInterfacePaths(const platform::Guid& guid);
void DiscoverDevices();
TUSBDriverType GetLegacyDriverType(platform::Handle handle);
std::uint32_t CloseDevice(std::uint32_t deviceIndex);  // KAVRIX_CloseDevice
TUSBSpeed QueryUSBSpeed(std::uint32_t slot);

}  // namespace kavrix
