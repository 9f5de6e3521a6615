// Frames of D/A points: queued in 8192-byte blocks for the worker, written straight to
// pipe 0x06, or handed to the digital stream, by the device's kind.
#include <array>
#include <atomic>
#include <string>

#include "analog_out/DacWorker.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kMaxFramePoints = 6400;
constexpr std::size_t kMaxQueuedBlocks = 32;
constexpr std::uint32_t kSlowWavePipe = 0x06;
constexpr std::uint16_t kValueBits = 0x0FFF, kEndOfPoint = 0x2000, kEndOfFrame = 0x4000;

std::array<std::atomic<bool>, kSlotCount> g_dioStreamDropped{};

std::size_t QueuedBlocks(TDeviceData& d) {
  std::lock_guard lock(d.hDACDataMutex);
  return d.DACData.size();
}

// The frame's flag bits, built in place on the copied words.
void BuildFlags(std::uint8_t* bytes, std::size_t words, std::size_t perPoint) {
  for (std::size_t i = 0; i < words; ++i) {
    std::uint16_t w = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) & kValueBits;
    if ((i + 1) % perPoint == 0) w |= kEndOfPoint;
    if (i + 1 == words) w |= kEndOfFrame;
    bytes[2 * i] = static_cast<std::uint8_t>(w);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
  }
}

// Appends a frame to the stream of a worker-fed device: the pending tail and the copied
// words are cut into whole blocks for the queue; what does not fill a block waits.
std::uint32_t QueueFrame(std::uint32_t slot, std::uint32_t points, const std::uint16_t* data, bool flags) {
  TDeviceData& d = DeviceTable[slot];
  if (QueuedBlocks(d) > kMaxQueuedBlocks) return ERROR_NOT_READY;
  const std::size_t perPoint = d.DACsUsed > 0 ? static_cast<std::size_t>(d.DACsUsed) : 1;
  const std::size_t words = std::size_t{points} * perPoint;
  std::string stream = d.PendingDACData;
  const std::size_t head = stream.size();
  stream.resize(head + 2 * words);
  auto* copy = reinterpret_cast<std::uint8_t*>(stream.data() + head);
  if (!CallerMemory::Read(copy, data, 2 * words)) return ERROR_NOACCESS;
  if (flags) BuildFlags(copy, words, perPoint);
  std::size_t at = 0;
  std::int32_t blocks = 0;
  {
    std::lock_guard lock(d.hDACDataMutex);
    for (; stream.size() - at >= kDACBlockSize; at += kDACBlockSize, ++blocks)
      d.DACData.push_back(stream.substr(at, kDACBlockSize));
  }
  d.PendingDACData = stream.substr(at);
  if (blocks) d.hDACDataSem.Release(blocks);
  return 0;
}

// A failed frame closes the digital stream; the D/A stream stays open until its close.
std::uint32_t DropDIOStream(std::uint32_t slot, std::uint32_t code) {
  DIO_StreamClose(slot);
  SetDIOStreamDropped(slot, true);
  return code;
}

// The digital stream takes the frame in as many calls as it needs.
std::uint32_t SendDIOFrame(std::uint32_t slot, std::uint32_t points, std::uint16_t* data) {
  while (points > 0) {
    std::uint32_t bytes = 0;
    if (std::uint32_t r = DIO_StreamFrame(slot, points, data, &bytes)) return DropDIOStream(slot, r);
    const std::uint32_t sent = bytes / 2 < points ? bytes / 2 : points;
    // A stream that takes nothing would keep this loop forever.
    if (sent == 0) return DropDIOStream(slot, ERROR_GEN_FAILURE);
    data += sent;
    points -= sent;
  }
  return 0;
}

std::uint32_t SendSlowWave(std::uint32_t slot, std::uint32_t points, std::uint16_t* data) {
  const TDeviceData& d = DeviceTable[slot];
  const std::uint64_t total = std::uint64_t{points} * static_cast<std::uint32_t>(d.DACsUsed > 0 ? d.DACsUsed : 1) * 2;
  if (total > 0xFFFFFFFFu) return ERROR_OUTOFMEMORY;
  auto* at = reinterpret_cast<std::uint8_t*>(data);
  auto left = static_cast<std::uint32_t>(total);
  while (left > 0) {
    std::uint32_t written = 0;
    if (std::uint32_t r = ZUM_GenericBulkOut(slot, kSlowWavePipe, at, left, &written)) return r;
    // A device that takes nothing would keep this loop forever.
    if (written == 0) return ERROR_GEN_FAILURE;
    at += written;
    left -= written < left ? written : left;
  }
  return 0;
}

}  // namespace

void SetDIOStreamDropped(std::uint32_t slot, bool dropped) { g_dioStreamDropped[slot] = dropped; }
bool DIOStreamDropped(std::uint32_t slot) { return g_dioStreamDropped[slot]; }

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputFrameRaw(std::uint32_t DeviceIndex, std::uint32_t FramePoints,
                                                          std::uint16_t* FrameData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!StreamsDAC(d)) return ERROR_BAD_TOKEN_TYPE;
    if (!d.bDACOpen) return ERROR_FILE_NOT_FOUND;
    if (FramePoints == 0) return ERROR_INVALID_PARAMETER;
    if (d.bDACDIOStream) return SendDIOFrame(DeviceIndex, FramePoints, FrameData);
    if (d.bDACSlowWaveStream) return SendSlowWave(DeviceIndex, FramePoints, FrameData);
    if (FramePoints > kMaxFramePoints) return ERROR_OUTOFMEMORY;
    return QueueFrame(DeviceIndex, FramePoints, FrameData, false);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputFrame(std::uint32_t DeviceIndex, std::uint32_t FramePoints,
                                                       std::uint16_t* FrameData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.bDACDIOStream || d.bDACSlowWaveStream) return DACOutputFrameRaw(DeviceIndex, FramePoints, FrameData);
    if (!d.bDACStream) return ERROR_BAD_TOKEN_TYPE;
    if (!d.bDACOpen) return ERROR_FILE_NOT_FOUND;
    if (FramePoints == 0) return ERROR_INVALID_PARAMETER;
    if (FramePoints > kMaxFramePoints) return ERROR_OUTOFMEMORY;
    return QueueFrame(DeviceIndex, FramePoints, FrameData, true);
  });
}

}  // namespace kavrix
