// Gate waiting: the application names two gate sources, then blocks on a pipe until the
// device reports an event on one of them. The library keeps no state of its own here.
#include <cstdint>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kSetWaitGates = 0x27;
constexpr std::uint8_t kEndWaitGates = 0x29;

// Validation shared by the gate functions: a device with counters and gate selection.
std::uint32_t CheckGates(std::uint32_t& DeviceIndex) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  const TDeviceData& d = DeviceTable[DeviceIndex];
  if (d.Counters == 0 || !d.bGateSelectable) return ERROR_BAD_TOKEN_TYPE;
  return 0;
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_SetWaitGates(std::uint32_t DeviceIndex, std::uint8_t FirstGate,
                                                         std::uint8_t SecondGate) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckGates(DeviceIndex)) return r;
    const std::uint32_t gates = 3 * DeviceTable[DeviceIndex].Counters;
    if (FirstGate >= gates || SecondGate >= gates) return ERROR_INVALID_ADDRESS;
    return ControlOut(DeviceIndex, kSetWaitGates, 0, static_cast<std::uint16_t>(FirstGate + 256 * SecondGate), 0,
                      nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_EndWaitGates(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckGates(DeviceIndex)) return r;
    return ControlOut(DeviceIndex, kEndWaitGates, 0, 0, 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_WaitForGate(std::uint32_t DeviceIndex, std::uint8_t WaitGate,
                                                        std::uint16_t* pGateData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckGates(DeviceIndex)) return r;
    if (WaitGate > 1) return ERROR_INVALID_ADDRESS;
    // Each gate reports on its own pipe; the two bytes are the device's, passed through.
    std::uint32_t bytesRead = 0;
    return ZUM_GenericBulkIn(DeviceIndex, WaitGate == 0 ? 0x82 : 0x86, pGateData, 2, &bytesRead);
  });
}

}  // namespace kavrix
