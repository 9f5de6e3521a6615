// DACOutputProcess: one whole buffer of samples output from start to end, with the
// stream opened and closed around it.
#include "analog_out/DacClock.h"
#include "analog_out/DacWorker.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kMaxSamples = 0x20000;  // exclusive
constexpr std::uint32_t kPieceSamples = 15872;  // 31,744 bytes per bulk write

std::uint32_t ProcessDIO(std::uint32_t slot, double& clock, std::uint32_t samples, std::uint16_t* data) {
  if (DeviceTable[slot].bDIOOpen) return ERROR_TOO_MANY_OPEN_FILES;
  if (std::uint32_t r = DIO_StreamOpen(slot, 0)) return r;
  if (std::uint32_t r = WriteDACClock(slot, clock)) {
    DIO_StreamClose(slot);
    return r;
  }
  // At least one frame call: the digital stream answers an empty buffer itself.
  do {
    std::uint32_t bytes = 0;
    std::uint32_t r = DIO_StreamFrame(slot, samples, data, &bytes);
    const std::uint32_t sent = bytes / 2 < samples ? bytes / 2 : samples;
    // A stream that takes nothing would keep this loop forever.
    if (r == 0 && sent == 0) r = ERROR_GEN_FAILURE;
    if (r) {
      DIO_StreamClose(slot);
      return r;
    }
    data += sent;
    samples -= sent;
  } while (samples > 0);
  return DIO_StreamClose(slot);
}

std::uint32_t ProcessSlowWave(std::uint32_t slot, double* pClockHz, std::uint32_t samples, std::uint16_t* data) {
  if (std::uint32_t r = DACOutputOpen(slot, pClockHz)) return r;
  TDeviceData& d = DeviceTable[slot];
  const std::int32_t used = d.DACsUsed;
  d.DACsUsed = 1;
  std::uint32_t r;
  try {
    r = DACOutputFrameRaw(slot, samples, data);
  } catch (...) {
    d.DACsUsed = used;
    throw;
  }
  d.DACsUsed = used;
  const std::uint32_t closed = DACOutputClose(slot, 0);
  return r ? r : closed;
}

std::uint32_t ProcessQueued(std::uint32_t slot, double& clock, std::uint32_t samples, const std::uint16_t* data) {
  if (samples >= kMaxSamples) return ERROR_OUTOFMEMORY;
  if (std::uint32_t r = SetUpQueuedStream(slot, clock)) return r;
  // The samples go out unchanged, straight from the caller's buffer (the driver reports
  // a buffer it cannot read).
  const std::uint16_t* at = data;
  std::uint32_t left = samples;
  std::uint32_t moved = 0;
  for (; left > kPieceSamples; left -= kPieceSamples, at += kPieceSamples)
    if (std::uint32_t r = BulkTransfer(slot, kDACStreamPipe, const_cast<std::uint16_t*>(at), 2 * kPieceSamples, moved))
      return r;
  if (std::uint32_t r = BulkTransfer(slot, kDACStreamPipe, const_cast<std::uint16_t*>(at), 2 * left, moved)) return r;
  return ControlOut(slot, kDACStreamControl, kDACControlStart, 0, 0, nullptr);
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputProcess(std::uint32_t DeviceIndex, double* pClockHz,
                                                         std::uint32_t NumSamples, std::uint16_t* pSampleData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!StreamsDAC(d)) return ERROR_BAD_TOKEN_TYPE;
    if (DACBusy(d)) return ERROR_TOO_MANY_OPEN_FILES;
    if (d.bDACSlowWaveStream && !d.bDACDIOStream) return ProcessSlowWave(DeviceIndex, pClockHz, NumSamples, pSampleData);
    double clock = CallerMemory::Get(pClockHz);
    const std::uint32_t r = d.bDACDIOStream ? ProcessDIO(DeviceIndex, clock, NumSamples, pSampleData)
                                            : ProcessQueued(DeviceIndex, clock, NumSamples, pSampleData);
    if (r != ERROR_INVALID_PARAMETER && r != ERROR_OUTOFMEMORY) CallerMemory::Put(pClockHz, clock);
    return r;
  });
}

}  // namespace kavrix
