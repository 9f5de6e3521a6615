// The digital stream: opened in one direction, clocked by the device's two programmable
// oscillators, and carried as 16-bit points over a bulk pipe in the caller's thread.
#include <array>
#include <chrono>
#include <cstdint>

#include "core/Clocks.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/TransferWatch.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kOpenWrite = 0xBB;
constexpr std::uint8_t kOpenRead = 0xBC;
constexpr std::uint8_t kSetClocks = 0xBD;
constexpr std::uint32_t kReadPipe = 0x86;
constexpr std::uint32_t kWritePipe = 0x02;
// How long a close keeps cutting short the frames that other threads have in flight.
constexpr std::uint32_t kCloseAbortMs = 50;

// The frames' transfers in flight, by slot: a close from another thread cuts them short,
// so that a caller blocked on a pipe that never answers gets its frame back.
std::array<TransferWatch, kSlotCount>& Frames() {
  static std::array<TransferWatch, kSlotCount> frames;
  return frames;
}

// One transfer of a frame; a stream closed meanwhile by another thread takes none.
std::uint32_t FrameTransfer(std::uint32_t slot, std::uint32_t pipe, std::uint8_t* at, std::uint32_t bytes,
                            std::uint32_t& moved) {
  if (!DeviceTable[slot].bDIOOpen) return ERROR_OPERATION_ABORTED;
  TransferWatch::Scope inFlight(Frames()[slot], slot, static_cast<std::uint8_t>(pipe));
  return BulkTransfer(slot, pipe, at, bytes, moved);
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_StreamOpen(std::uint32_t DeviceIndex, std::uint32_t bIsRead) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bDIOStream) return ERROR_BAD_TOKEN_TYPE;
    if (d.bDIOOpen) return ERROR_TOO_MANY_OPEN_FILES;
    d.bDIORead = bIsRead != 0;
    const std::uint32_t r = ControlOut(DeviceIndex, d.bDIORead ? kOpenRead : kOpenWrite, 0, 0, 0, nullptr);
    if (r == 0) d.bDIOOpen = true;
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_StreamSetClocks(std::uint32_t DeviceIndex, double* pReadClockHz,
                                                            double* pWriteClockHz) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bDIOStream) return ERROR_BAD_TOKEN_TYPE;
    double readHz = CallerMemory::Get(pReadClockHz);
    double writeHz = CallerMemory::Get(pWriteClockHz);
    // The flags speak of the clocks as asked for, before the oscillator limits them.
    std::uint8_t payload[5] = {static_cast<std::uint8_t>((writeHz == 0.0 ? 1 : 0) | (readHz == 0.0 ? 2 : 0))};
    const std::uint16_t writeCode = ComputeOscillatorCode(writeHz);
    const std::uint16_t readCode = ComputeOscillatorCode(readHz);
    // The codes come byte-swapped already: their low byte is the one the device takes first.
    payload[1] = static_cast<std::uint8_t>(writeCode);
    payload[2] = static_cast<std::uint8_t>(writeCode >> 8);
    payload[3] = static_cast<std::uint8_t>(readCode);
    payload[4] = static_cast<std::uint8_t>(readCode >> 8);
    CallerMemory::Put(pWriteClockHz, writeHz);
    CallerMemory::Put(pReadClockHz, readHz);
    return ControlOut(DeviceIndex, kSetClocks, 0, 0, sizeof payload, payload);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_StreamFrame(std::uint32_t DeviceIndex, std::uint32_t FramePoints,
                                                        std::uint16_t* pFrameData,
                                                        std::uint32_t* pBytesTransferred) {
  return Guard([&]() -> std::uint32_t {
    std::uint32_t total = 0;
    CallerMemory::Put(pBytesTransferred, total);
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bDIOStream) return ERROR_BAD_TOKEN_TYPE;
    if (!d.bDIOOpen) return ERROR_FILE_NOT_FOUND;
    if (FramePoints == 0) return ERROR_INVALID_PARAMETER;
    const std::uint32_t pipe = d.bDIORead ? kReadPipe : kWritePipe;
    const std::uint32_t block = d.StreamingBlockSize;
    auto* at = reinterpret_cast<std::uint8_t*>(pFrameData);
    std::uint32_t left = FramePoints;
    // Whole blocks must move whole: a short one means the stream fell behind, and the
    // caller learns from the byte count how far the frame got.
    while (left > block) {
      std::uint32_t moved = 0;
      std::uint32_t r = FrameTransfer(DeviceIndex, pipe, at, 2 * block, moved);
      total += moved;
      CallerMemory::Put(pBytesTransferred, total);
      if (moved < 2 * block) r = ERROR_HANDLE_EOF;
      if (r) return r;
      at += 2 * static_cast<std::size_t>(block);
      left -= block;
    }
    std::uint32_t moved = 0;
    const std::uint32_t r = FrameTransfer(DeviceIndex, pipe, at, 2 * left, moved);
    if (r == 0) CallerMemory::Put(pBytesTransferred, total + moved);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_StreamClose(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bDIOStream) return ERROR_BAD_TOKEN_TYPE;
    if (!d.bDIOOpen) return ERROR_FILE_NOT_FOUND;
    // The device is not told: it keeps its direction until the next open.
    d.bDIOOpen = false;
    // A frame another thread has in flight ends with the stream (aborted).
    const std::uint32_t begin = platform::TickCount();
    while (Frames()[DeviceIndex].AbortOlderThan(std::chrono::milliseconds(0)) &&
           platform::TickCount() - begin < kCloseAbortMs)
      platform::SleepMs(1);
    return 0;
  });
}

}  // namespace kavrix
