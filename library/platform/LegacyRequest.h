// The legacy driver's request interface, as the library sends it and as a host that
// stands in for the driver reads it: the request codes and the 38-byte header in front
// of every transfer buffer (packed, little-endian).
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace kavrix::platform {

inline constexpr std::uint32_t kIoctlDriverVersion = 0x220000;
inline constexpr std::uint32_t kIoctlControlTransfer = 0x220020;
inline constexpr std::uint32_t kIoctlBulkTransfer = 0x22004B;
inline constexpr std::uint32_t kIoctlBusSpeed = 0x22004C;
inline constexpr std::uint32_t kRequestHeaderSize = 38;
inline constexpr std::uint32_t kLegacyTimeoutSeconds = 42;

// Writes the header at `h`.
void BuildRequestHeader(std::uint8_t* h, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t endpoint, std::uint32_t bufferOffset,
                        std::uint32_t bufferLength);

// A control-transfer request (kIoctlControlTransfer): the setup packet and the data
// stage, which follows the header in the same buffer (OUT data, or room for the answer).
struct LegacyControlRequest {
  SetupPacket setup{};
  std::uint8_t* data = nullptr;
};
// False when the buffers do not hold a well-formed request: the one buffer must be both
// input and output, and its header must describe exactly the data that follows it.
bool DecodeControlRequest(void* in, std::uint32_t inLen, const void* out, std::uint32_t outLen,
                          LegacyControlRequest& request);

// A bulk-transfer request (kIoctlBulkTransfer): the header alone names the pipe.
struct LegacyBulkRequest {
  std::uint8_t pipe = 0;
  std::uint32_t bufferLength = 0;  // the header's buffer length (0 on the older driver)
};
bool DecodeBulkRequest(const void* in, std::uint32_t inLen, LegacyBulkRequest& request);

}  // namespace kavrix::platform
