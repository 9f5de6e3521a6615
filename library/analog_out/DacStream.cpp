// Opening, clocking, starting and closing a D/A waveform stream, for the three kinds of
// device: on the digital stream, straight to pipe 0x06 at the tick rate, or queued for
// the D/A worker.
#include <array>
#include <atomic>
#include <chrono>
#include <string>

#include "analog_out/DacClock.h"
#include "analog_out/DacWorker.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kSlowWaveOpen = 0xC7;
constexpr std::uint16_t kControlInterlock = 0x20;

// Whether the application has the output clock wait for the interlock's trigger: the
// device then takes no data until the trigger comes, however long that is.
std::array<std::atomic<bool>, kSlotCount>& Interlocked() {
  static std::array<std::atomic<bool>, kSlotCount> interlocked{};
  return interlocked;
}

// Capability, then busy.
std::uint32_t CheckIdle(const TDeviceData& d) {
  if (!StreamsDAC(d)) return ERROR_BAD_TOKEN_TYPE;
  if (DACBusy(d)) return ERROR_TOO_MANY_OPEN_FILES;
  return 0;
}

// Capability, then open.
std::uint32_t CheckOpen(const TDeviceData& d) {
  if (!StreamsDAC(d)) return ERROR_BAD_TOKEN_TYPE;
  if (!d.bDACOpen) return ERROR_FILE_NOT_FOUND;
  return 0;
}

std::uint32_t OpenDIOStream(std::uint32_t slot, double& clock) {
  TDeviceData& d = DeviceTable[slot];
  if (d.bDIOOpen) return ERROR_TOO_MANY_OPEN_FILES;
  if (std::uint32_t r = DIO_StreamOpen(slot, 0)) return r;
  if (std::uint32_t r = WriteDACClock(slot, clock)) {
    DIO_StreamClose(slot);
    return r;
  }
  SetDIOStreamDropped(slot, false);
  d.bDACOpen = true;
  return 0;
}

std::uint32_t OpenSlowWave(std::uint32_t slot, double& clock) {
  if (std::uint32_t r = ControlOut(slot, kSlowWaveOpen, 1, 0, 0, nullptr)) return r;
  if (std::uint32_t r = WriteDACClock(slot, clock)) return r;
  DeviceTable[slot].bDACOpen = true;
  return 0;
}

std::uint32_t OpenQueued(std::uint32_t slot, double& clock) {
  TDeviceData& d = DeviceTable[slot];
  if (std::uint32_t r = SetUpQueuedStream(slot, clock)) return r;
  // A worker of an earlier stream that ended by itself (its device went away) is
  // collected before the queue and its semaphore start over.
  FreeDACWorker(slot);
  Interlocked()[slot] = false;
  {
    std::lock_guard lock(d.hDACDataMutex);
    d.DACData.clear();
  }
  d.PendingDACData.clear();
  d.hDACDataSem.Reset(0, kDACSemMaximum);
  // Open before the worker runs: a running worker takes a closed stream for one its
  // device has dropped.
  d.bDACOpen = true;
  StartDACWorker(slot);
  return 0;
}

// How long one block's write may take, from the close on, before the close gives it up:
// a device whose FIFO is full takes a block as fast as its output clock plays one, so a
// write still pending well after that meets a device that does not answer (the block is
// then lost, and the worker goes on with the next). Not while the interlock holds the
// clock: then the close waits for the trigger, as long as it takes.
constexpr std::chrono::milliseconds kBlockWriteMargin{30};
std::chrono::milliseconds BlockWriteLimit(std::uint16_t divisor) {
  const double seconds = (kDACBlockSize / 2) * (divisor ? divisor : 0x10000) / 12e6;
  return 2 * std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)) + kBlockWriteMargin;
}


// The close of a queued stream: the tail (or a terminator) goes into the queue, the
// worker writes everything queued and ends; the close returns when it has.
std::uint32_t CloseQueued(std::uint32_t slot, bool endMark) {
  TDeviceData& d = DeviceTable[slot];
  TDACWorker* w = d.WorkerThread;
  if (w) w->bCloseRequested = true;
  d.bDACOpen = false;
  std::int32_t releases = 1;
  {
    std::lock_guard lock(d.hDACDataMutex);
    std::string& tail = d.PendingDACData;
    if (!tail.empty()) {
      // The last byte of the last word holds bit 15: the end of the stream.
      if (endMark) tail.back() = static_cast<char>(tail.back() | 0x80);
      d.DACData.push_back(tail);
      releases = 2;
    } else if (endMark && d.DACData.empty()) {
      d.DACData.push_back(std::string("\x00\xE0", 2));
      releases = 2;
    } else if (endMark) {
      std::string& last = d.DACData.back();
      last.back() = static_cast<char>(last.back() | 0x80);
    }
  }
  d.PendingDACData.clear();
  d.bDACClosing = true;
  d.hDACDataSem.Release(releases);
  if (w && Interlocked()[slot]) w->WaitFor();
  else if (w) w->AwaitEnd(BlockWriteLimit(d.CtrDivisor));
  FreeDACWorker(slot);
  return 0;
}

std::uint32_t Close(std::uint32_t DeviceIndex, bool endMark) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  TDeviceData& d = DeviceTable[DeviceIndex];
  if (std::uint32_t r = CheckOpen(d)) return r;
  if (d.bDACDIOStream) {
    // The digital stream under it is gone when a failed frame closed it (or the
    // application did): nothing is left to close there, and the D/A stream still ends,
    // or no open would ever be accepted again.
    if (!DIOStreamDropped(DeviceIndex) && d.bDIOOpen)
      if (std::uint32_t r = DIO_StreamClose(DeviceIndex)) return r;
    SetDIOStreamDropped(DeviceIndex, false);
    d.bDACOpen = false;
    return 0;
  }
  if (d.bDACSlowWaveStream) {
    d.bDACOpen = false;
    return 0;
  }
  return CloseQueued(DeviceIndex, endMark);
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputOpen(std::uint32_t DeviceIndex, double* pClockHz) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (std::uint32_t r = CheckIdle(d)) return r;
    double clock = CallerMemory::Get(pClockHz);
    std::uint32_t r;
    if (d.bDACDIOStream) r = OpenDIOStream(DeviceIndex, clock);
    else if (d.bDACSlowWaveStream) r = OpenSlowWave(DeviceIndex, clock);
    else r = OpenQueued(DeviceIndex, clock);
    if (r == 0) CallerMemory::Put(pClockHz, clock);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputSetCount(std::uint32_t DeviceIndex, std::uint32_t NewCount) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (std::uint32_t r = CheckOpen(d)) return r;
    if (NewCount == 0) return ERROR_INVALID_PARAMETER;
    const std::uint32_t most = d.bDACDIOStream ? 1 : d.bDACSlowWaveStream ? d.ImmDACs : 8;
    if (NewCount > most) return ERROR_OUTOFMEMORY;
    d.DACsUsed = static_cast<std::int32_t>(NewCount);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputSetClock(std::uint32_t DeviceIndex, double* pClockHz) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!StreamsDAC(DeviceTable[DeviceIndex])) return ERROR_BAD_TOKEN_TYPE;
    double clock = CallerMemory::Get(pClockHz);
    const std::uint32_t r = WriteDACClock(DeviceIndex, clock);
    if (r != ERROR_INVALID_PARAMETER) CallerMemory::Put(pClockHz, clock);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputStart(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bDACStream) return ERROR_BAD_TOKEN_TYPE;
    if (!d.bDACOpen) return ERROR_FILE_NOT_FOUND;
    // The application and the worker may both start the clock: one of them claims it.
    if (d.bDACStarted.exchange(true)) return ERROR_ALREADY_EXISTS;
    const std::uint32_t r = ControlOut(DeviceIndex, kDACStreamControl, kDACControlStart, 0, 0, nullptr);
    if (r) d.bDACStarted = false;
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputSetInterlock(std::uint32_t DeviceIndex, std::uint32_t bInterlock) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bDACStream) return ERROR_BAD_TOKEN_TYPE;
    if (!d.bDACOpen) return ERROR_FILE_NOT_FOUND;
    const std::uint32_t r = ControlOut(DeviceIndex, kDACStreamControl, bInterlock ? kControlInterlock : 0, 0, 0, nullptr);
    if (r == 0) Interlocked()[DeviceIndex] = bInterlock != 0;
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputClose(std::uint32_t DeviceIndex, std::uint32_t) {
  return Guard([&] { return Close(DeviceIndex, true); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputCloseNoEnd(std::uint32_t DeviceIndex, std::uint32_t) {
  return Guard([&] { return Close(DeviceIndex, false); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputAbort(std::uint32_t) { return ERROR_NOT_SUPPORTED; }

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACOutputStatus(std::uint32_t) { return ERROR_NOT_SUPPORTED; }

}  // namespace kavrix
