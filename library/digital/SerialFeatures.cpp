// The SPI port and the conditioned digital features of the older firmware: sync
// output, debounce, repeated port reads, and the analog-output range limits kept in
// the device's EEPROM.
#include <algorithm>
#include <cmath>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "digital/CallerBytes.h"
#include "core/Rounding.h"

namespace kavrix {

namespace {
constexpr std::uint8_t kSPIWrite = 0xC0;
constexpr std::uint8_t kSPIRead = 0xC1;
constexpr std::uint8_t kSync = 0xC4;
constexpr std::uint8_t kDebounce = 0x18;
constexpr std::uint8_t kReadPort = 0x11;
constexpr std::uint8_t kEEPROM = 0xA2;
constexpr std::uint16_t kRangeLimitsAddress = 0x1D00;
constexpr std::size_t kRangeLimitsBytes = 32;

// The sync output runs from a 3000 Hz base; its three values are counts of thirds.
constexpr double kSyncBase = 3000.0;

std::uint32_t CheckSPI(std::uint32_t& DeviceIndex) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  return DeviceTable[DeviceIndex].bDIOSPI ? 0 : ERROR_BAD_TOKEN_TYPE;
}

std::uint32_t CheckDebounce(std::uint32_t& DeviceIndex) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  const TDeviceData& d = DeviceTable[DeviceIndex];
  return d.DIOBytes == 0 || !d.bDIODebounce ? ERROR_BAD_TOKEN_TYPE : 0;
}

std::uint16_t SyncDivisor(double rate) {
  if (rate < kSyncBase / 255.5) return 0;
  if (rate >= kSyncBase) return 1;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(NearestEvenOrThrow(kSyncBase / rate), 255));
}

// A value as a count of thirds. Negative values stop at 0: only 8 bits reach the
// device, and a wrapped count would turn -1 into the longest time.
std::uint8_t SyncCount(double x) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(NearestEvenOrThrow(x * 3), 0, 255));
}

// As many whole port images as fit in the caller's buffer, one read each, back to back.
std::uint32_t ReadPortImages(std::uint32_t DeviceIndex, std::uintptr_t data, const std::uint32_t* pLength,
                             std::uint32_t& stored) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  const std::uint32_t D = DeviceTable[DeviceIndex].DIOBytes;
  if (D == 0) return ERROR_BAD_TOKEN_TYPE;
  std::uint32_t room = CallerMemory::Get(pLength);
  while (room >= D) {
    std::uint32_t length = D;
    if (std::uint32_t r = ControlIn(DeviceIndex, kReadPort, 0, 0, length, reinterpret_cast<void*>(data + stored)))
      return r;
    if (length < D) break;  // a short image is not counted
    stored += D;
    room -= D;
  }
  return 0;
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_SPI_Write(std::uint32_t DeviceIndex, std::uint8_t Address,
                                                      std::uint8_t Reg, std::uint8_t Value) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckSPI(DeviceIndex)) return r;
    return ControlOut(DeviceIndex, kSPIWrite, Value, static_cast<std::uint16_t>(Address * 256 + Reg), 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_SPI_Read(std::uint32_t DeviceIndex, std::uint8_t Address,
                                                     std::uint8_t Reg, std::uint8_t* pValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckSPI(DeviceIndex)) return r;
    std::uint8_t value = 0;
    std::uint32_t length = 1;
    if (std::uint32_t r =
            ControlIn(DeviceIndex, kSPIRead, 0, static_cast<std::uint16_t>(Address * 256 + Reg), length, &value))
      return r;
    CallerMemory::Put(pValue, value);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_QOR_DoSync(std::uint32_t DeviceIndex, double* pRateHz, double* pValueA,
                                                       double* pValueB, double* pValueC) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bSetCustomClocks) return ERROR_BAD_TOKEN_TYPE;
    double* values[3] = {pValueA, pValueB, pValueC};
    // Everything is computed before anything is written back, so a value that cannot
    // be converted leaves the caller's variables as they were.
    const std::uint16_t divisor = SyncDivisor(CallerMemory::Get(pRateHz));
    std::uint8_t counts[3] = {};
    if (divisor != 0)
      for (int i = 0; i < 3; ++i) counts[i] = SyncCount(CallerMemory::Get(values[i]));
    CallerMemory::Put(pRateHz, divisor ? kSyncBase / divisor : 0.0);
    for (int i = 0; i < 3; ++i) CallerMemory::Put(values[i], counts[i] * 0.3333333333333333);
    return ControlOut(DeviceIndex, kSync, static_cast<std::uint16_t>(divisor + 256 * counts[0]),
                      static_cast<std::uint16_t>(counts[1] + 256 * counts[2]), 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_QOR_DebounceSet(std::uint32_t DeviceIndex, std::uint32_t DebounceValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckDebounce(DeviceIndex)) return r;
    return ControlOut(DeviceIndex, kDebounce, static_cast<std::uint16_t>(DebounceValue), 0x0100, 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_QOR_DebounceReadAll(std::uint32_t DeviceIndex, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckDebounce(DeviceIndex)) return r;
    std::uint32_t length = 2 * DeviceTable[DeviceIndex].DIOBytes;
    return ControlIn(DeviceIndex, kDebounce, 0, 0x0101, length, pData);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_QOR_ReadAllString(std::uint32_t DeviceIndex, void* pData,
                                                              std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    std::uint32_t stored = 0;
    std::uint32_t result = 0;
    try {
      result = ReadPortImages(DeviceIndex, reinterpret_cast<std::uintptr_t>(pData), pLength, stored);
    } catch (...) {
      stored = 0;
      result = ERROR_INTERNAL_ERROR;
    }
    // Whatever ended the reads, the caller learns how many bytes hold whole images.
    CallerMemory::WriteValue(pLength, stored);
    return result;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DAC_QOR_SetRangeLimits(std::uint32_t DeviceIndex, void* pRangeLimits) {
  return Guard([&]() -> std::uint32_t {
    // Never write an undefined record into the EEPROM.
    if (!pRangeLimits) return ERROR_INVALID_PARAMETER;
    std::uint8_t record[1 + kRangeLimitsBytes] = {0x01};
    if (!CallerMemory::Read(record + 1, pRangeLimits, kRangeLimitsBytes)) return ERROR_NOACCESS;
    return GenericVendorWrite(DeviceIndex, kEEPROM, kRangeLimitsAddress, 0, sizeof record, record);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DAC_QOR_ClearRangeLimits(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    std::uint8_t cleared = 0x00;
    return GenericVendorWrite(DeviceIndex, kEEPROM, kRangeLimitsAddress, 0, 1, &cleared);
  });
}

}  // namespace kavrix
