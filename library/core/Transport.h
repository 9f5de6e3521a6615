// Vendor control transfers, bulk pipe transfers and the per-thread device handles they
// run on, on either driver path; failed transfers become error codes here.
#pragma once

#include <cstdint>

#include "core/DeviceTable.h"
#include "platform/LegacyRequest.h"

namespace kavrix {

// Legacy driver requests and their header.
using platform::BuildRequestHeader;
using platform::kIoctlBulkTransfer;
using platform::kIoctlBusSpeed;
using platform::kIoctlControlTransfer;
using platform::kIoctlDriverVersion;
using platform::kLegacyTimeoutSeconds;
using platform::kRequestHeaderSize;

platform::Handle GetThreadHandle(std::uint32_t slot);
// The slot whose handle table (or WinUSB file) holds `h`; -1 when none does.
int SlotOfHandle(platform::Handle h);
void AddHandleEntry(std::uint32_t slot, platform::Handle handle);

// On an already validated slot. `data` is caller memory: a fault gives ERROR_NOACCESS.
std::uint32_t ControlIn(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint32_t& length, void* data);
// GenericVendorRead's body: `length` is the caller's too (in: bytes wanted, out: bytes
// received); it is read with the buffer and written back with the answer.
std::uint32_t ControlInForCaller(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::uint32_t* length, void* data);
std::uint32_t ControlOut(std::uint32_t slot, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint32_t length, const void* data);
std::uint32_t LegacyControlIn(std::uint32_t slot, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::uint32_t& length, void* data);
std::uint32_t BulkTransfer(std::uint32_t slot, std::uint32_t pipeID, void* data, std::uint32_t length,
                           std::uint32_t& transferred);
std::uint32_t MapTransferError(std::uint32_t slot);

}  // namespace kavrix
