// The device watchdog of the newer firmware: a timeout with a configuration block,
// a status read, and the pet, which is a status read whose answer is thrown away.
#include <algorithm>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "digital/CallerBytes.h"
#include "digital/ConfigRequest.h"
#include "core/Rounding.h"

namespace kavrix {

namespace {
constexpr std::uint16_t kWatchdog = 0x41;
constexpr std::uint8_t kStatus = 0x2E;
constexpr std::uint32_t kMaxBlock = 1024;

std::uint16_t TimeoutOf(double t) {
  if (t <= 0) return 0;
  if (t >= 65535) return 65535;
  return static_cast<std::uint16_t>(NearestEvenOrThrow(t));
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL WDG_SetConfig(std::uint32_t DeviceIndex, double* pTimeout, void* pConfig,
                                                      std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    // Only the block copy answers 998; an unreadable timeout or length is the guard's.
    const std::uint16_t timeout = TimeoutOf(CallerMemory::Get(pTimeout));
    const std::uint32_t n = CallerMemory::Get(pLength);
    if (n > kMaxBlock) return ERROR_BAD_LENGTH;
    std::vector<std::uint8_t> payload(2 + std::size_t{n});
    payload[0] = static_cast<std::uint8_t>(timeout);
    payload[1] = static_cast<std::uint8_t>(timeout >> 8);
    if (!CallerMemory::Read(payload.data() + 2, pConfig, n)) return ERROR_NOACCESS;
    return SendConfig(DeviceIndex, kWatchdog, payload);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL WDG_GetStatus(std::uint32_t DeviceIndex, void* pStatusBlock,
                                                      std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    std::uint32_t n = CallerMemory::Get(pLength);
    if (n > kMaxBlock) return ERROR_BAD_LENGTH;
    auto buf = TryCallerBytes(pStatusBlock, n);
    if (!buf) return ERROR_NOACCESS;
    // On success the count becomes what the device sent; after a failure it stays, and
    // the caller's own bytes go back unchanged.
    std::uint32_t length = n;
    const std::uint32_t r = ControlIn(DeviceIndex, kStatus, 0, kWatchdog, length, buf->data());
    n = std::min<std::uint32_t>(length, n);
    PutCallerBytes(pStatusBlock, buf->data(), n);
    CallerMemory::Put(pLength, n);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL WDG_Pet(std::uint32_t DeviceIndex, std::uint32_t PetType) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    if (PetType != 0) return ERROR_INVALID_FLAG_NUMBER;
    std::uint8_t scratch[2] = {};
    std::uint32_t length = sizeof scratch;
    return ControlIn(DeviceIndex, kStatus, 0, kWatchdog, length, scratch);
  });
}

}  // namespace kavrix
