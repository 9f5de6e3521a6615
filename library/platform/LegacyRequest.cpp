/*
 * Packs and unpacks the legacy driver's 38-byte request header. BuildRequestHeader fills it on the
 * sending side, and the two decoders read it on the receiving side, checking that the buffer
 * lengths agree with the header. Multi-byte fields are written and read one byte at a time, low
 * byte first, so the host's byte order never matters.
 */
#include "platform/LegacyRequest.h"

#include <cstring>

namespace kavrix::platform {
namespace {

// Low byte first, so 0x1234 becomes the bytes 0x34 then 0x12.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void BuildRequestHeader(std::uint8_t* h, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t endpoint, std::uint32_t bufferOffset,
                        std::uint32_t bufferLength) {
  // Bytes 12 and 14 to 29 are never set, so zeroing the whole header keeps them at zero.
  std::memset(h, 0, kRequestHeaderSize);
  h[0] = requestType;
  h[1] = request;
  Put16(h + 2, value);
  Put16(h + 4, index);
  Put16(h + 6, length);
  Put32(h + 8, kLegacyTimeoutSeconds);
  h[13] = endpoint;
  Put32(h + 30, bufferOffset);
  Put32(h + 34, bufferLength);
}

bool DecodeControlRequest(void* in, std::uint32_t inLen, const void* out, std::uint32_t outLen,
                          LegacyControlRequest& request) {
  // The legacy driver answers in place, so the one buffer must serve as both input and output.
  if (!in || inLen < kRequestHeaderSize || in != out || outLen != inLen) return false;
  auto* p = static_cast<std::uint8_t*>(in);
  const SetupPacket s{p[0], p[1], Le16(p + 2), Le16(p + 4), Le16(p + 6)};
  // For a setup Length of 8, the offset must be 38, the buffer length 8 and inLen 46.
  if (Le32(p + 30) != kRequestHeaderSize || Le32(p + 34) != s.Length || inLen != kRequestHeaderSize + s.Length)
    return false;
  request.setup = s;
  // Points into the caller's buffer and is valid only while that buffer lives.
  request.data = p + kRequestHeaderSize;
  return true;
}

bool DecodeBulkRequest(const void* in, std::uint32_t inLen, LegacyBulkRequest& request) {
  if (!in || inLen != kRequestHeaderSize) return false;
  const auto* p = static_cast<const std::uint8_t*>(in);
  // The same byte BuildRequestHeader writes as the endpoint.
  request.pipe = p[13];
  request.bufferLength = Le32(p + 34);
  return true;
}

}  // namespace kavrix::platform
