// Vendor control transfers, bulk pipe transfers and the per-thread device handles they
// run on, on either driver path; failed transfers become error codes here.
#pragma once

#include <cstdint>

#include "core/DeviceTable.h"

namespace kavrix {

// Legacy driver requests.
inline constexpr std::uint32_t kIoctlDriverVersion = 0x220000;
inline constexpr std::uint32_t kIoctlControlTransfer = 0x220020;
inline constexpr std::uint32_t kIoctlBulkTransfer = 0x22004B;
inline constexpr std::uint32_t kIoctlBusSpeed = 0x22004C;
inline constexpr std::uint32_t kRequestHeaderSize = 38;
inline constexpr std::uint32_t kLegacyTimeoutSeconds = 42;

// Writes the legacy driver's 38-byte request header at `h`.
void BuildRequestHeader(std::uint8_t* h, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t endpoint, std::uint32_t bufferOffset,
                        std::uint32_t bufferLength);

platform::Handle GetThreadHandle(std::uint32_t slot);
void AddHandleEntry(std::uint32_t slot, platform::Handle handle);

// On an already validated slot. `data` is caller memory: a fault gives ERROR_NOACCESS.
std::uint32_t ControlIn(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint32_t& length, void* data);
std::uint32_t ControlOut(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint32_t length, const void* data);
std::uint32_t LegacyControlIn(std::uint32_t slot, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::uint32_t& length, void* data);
std::uint32_t BulkTransfer(std::uint32_t slot, std::uint32_t pipeID, void* data, std::uint32_t length,
                           std::uint32_t& transferred);
std::uint32_t MapTransferError(std::uint32_t slot);

}  // namespace kavrix
