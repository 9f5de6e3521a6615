// Power-on defaults kept by the firmware, the plug-and-play record read at probe time,
// and the global tick rate: the features of firmware 2.0 devices.
#include <algorithm>
#include <vector>

#include "core/Clocks.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kConfigRequest = 0x3C;
constexpr std::uint16_t kSaveStateCommand = 16;
constexpr std::uint16_t kRestoreFactoryCommand = 17;
constexpr std::uint16_t kReadTableCommand = 32;
constexpr std::uint16_t kWriteTableCommand = 34;
constexpr std::uint32_t kDefaultsTableSize = 1024;

// The firmware changes its stored defaults only when a request carries this value, so
// that a stray 0x3C request cannot overwrite them. The simulated firmware checks the
// same number.
constexpr std::uint16_t kDefaultsGuard = 0xA55A;

std::uint32_t ValidateFirmware20(std::uint32_t& deviceIndex) {
  if (std::uint32_t r = ValidateDeviceIndex(deviceIndex)) return r;
  return CheckFirmware20(deviceIndex);
}

std::uint32_t SendDefaultsCommand(std::uint32_t deviceIndex, std::uint16_t command) {
  if (std::uint32_t r = ValidateFirmware20(deviceIndex)) return r;
  return ControlOut(deviceIndex, kConfigRequest, kDefaultsGuard, command, 0, nullptr);
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_QuerySimplePNPData(std::uint32_t DeviceIndex, void* pData,
                                                                  std::uint32_t* DataSize) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateFirmware20(DeviceIndex)) return r;
    const TPNPData& pnp = DeviceTable[DeviceIndex].PNPData;
    if (pnp.PNPSize == 0) {
      CallerMemory::Put(DataSize, 0u);
      return 0;
    }
    // The record is what follows PNPSize.
    const std::uint32_t length = std::min<std::uint32_t>(pnp.PNPSize - 1u, sizeof(TPNPData) - 1);
    const std::uint32_t n = std::min(CallerMemory::Get(DataSize), length);
    const auto* record = reinterpret_cast<const std::uint8_t*>(&pnp) + offsetof(TPNPData, Rev);
    if (!CallerMemory::Write(pData, record, n)) return ERROR_NOACCESS;
    CallerMemory::Put(DataSize, length);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_SaveStateAsDefaults(std::uint32_t DeviceIndex) {
  return Guard([&] { return SendDefaultsCommand(DeviceIndex, kSaveStateCommand); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_RestoreFactoryDefaults(std::uint32_t DeviceIndex) {
  return Guard([&] { return SendDefaultsCommand(DeviceIndex, kRestoreFactoryCommand); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_SetDefaultsTable(std::uint32_t DeviceIndex, void* pData,
                                                                std::uint32_t* DataSize) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateFirmware20(DeviceIndex)) return r;
    const std::uint32_t size = CallerMemory::Get(DataSize);
    if (size > kDefaultsTableSize) return ERROR_BAD_LENGTH;
    std::vector<std::uint8_t> table(size);
    if (!CallerMemory::Read(table.data(), pData, size)) throw CallerMemoryFault();
    return ControlOut(DeviceIndex, kConfigRequest, kDefaultsGuard, kWriteTableCommand, size, table.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_GetDefaultsTable(std::uint32_t DeviceIndex, void* pData,
                                                                std::uint32_t* DataSize) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateFirmware20(DeviceIndex)) return r;
    const std::uint32_t capacity = CallerMemory::Get(DataSize);
    if (capacity > kDefaultsTableSize) return ERROR_BAD_LENGTH;
    std::vector<std::uint8_t> table(capacity);
    if (!CallerMemory::Read(table.data(), pData, capacity)) return ERROR_NOACCESS;
    std::uint32_t got = capacity;
    const std::uint32_t r = ControlIn(DeviceIndex, kConfigRequest, 0, kReadTableCommand, got, table.data());
    // A failed read leaves `got` and the buffer as they were: the caller's bytes and
    // size come back unchanged.
    got = std::min(got, capacity);
    if (!CallerMemory::Write(pData, table.data(), got)) return ERROR_NOACCESS;
    CallerMemory::Put(DataSize, got);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_SetGlobalTickRate(std::uint32_t DeviceIndex, double* TickRate) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateFirmware20(DeviceIndex)) return r;
    double rate = CallerMemory::Get(TickRate);
    const std::uint32_t r = WriteTickRate(DeviceIndex, rate);
    CallerMemory::Put(TickRate, rate);  // unchanged when no rate could be computed
    return r;
  });
}

}  // namespace kavrix
