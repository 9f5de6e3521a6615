// The FIFO controls of the streaming devices: the clear requests and the status word.
// What the device does with them is its own business; the library passes them through.
#include <cstdint>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kStreamStatus = 0xB4;

// The clear request of each method; 0 for a method the device does not have.
std::uint8_t ClearRequest(std::uint32_t method) {
  switch (method) {
    case 0: return 0x35;
    case 1: return 0x34;
    case 5: return 0x38;
    case 86: return 0x36;
    default: return 0;
  }
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_ClearFIFO(std::uint32_t DeviceIndex, std::uint32_t Method) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bClearFIFO) return ERROR_BAD_TOKEN_TYPE;
    const std::uint8_t request = ClearRequest(Method);
    if (request == 0) return ERROR_INVALID_PARAMETER;
    return ControlOut(DeviceIndex, request, 0, 0, 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_GetStreamStatus(std::uint32_t DeviceIndex,
                                                               std::uint32_t* pStreamStatus) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bClearFIFO) return ERROR_BAD_TOKEN_TYPE;
    // Zeroed first, so a device that answers fewer than 4 bytes leaves zeros, not noise.
    std::uint8_t status[4] = {};
    std::uint32_t length = sizeof status;
    const std::uint32_t r = ControlIn(DeviceIndex, kStreamStatus, 0, 0, length, status);
    if (r) return r;
    const std::uint32_t value = status[0] | status[1] << 8 | status[2] << 16 | static_cast<std::uint32_t>(status[3]) << 24;
    CallerMemory::Put(pStreamStatus, value);
    return 0;
  });
}

}  // namespace kavrix
