// Finding a device by what it holds: its serial number or bytes of its custom EEPROM
// area. The index searches report through the thread's last error: 0 for one match,
// ERROR_DUP_NAME when several match (the lowest index is still answered),
// ERROR_FILE_NOT_FOUND when none does.
#include <cstring>
#include <vector>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Identity.h"
#include "core/NonVolatile.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint32_t kNoDevice = 0xFFFFFFFF;

// Every slot whose custom EEPROM holds `wanted` at `start`. A slot whose read fails
// (empty, vanished, out of range) is simply not matched.
std::uint32_t SearchCustomEEPROM(std::uint32_t start, const std::vector<std::uint8_t>& wanted) {
  std::uint32_t result = kNoDevice;
  std::uint32_t error = ERROR_FILE_NOT_FOUND;
  std::vector<std::uint8_t> got(wanted.size());
  for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
    auto size = static_cast<std::uint32_t>(got.size());
    if (ReadCustomEEPROM(slot, start, size, got.data()) != 0 || size != wanted.size() || got != wanted) continue;
    if (result == kNoDevice) {
      result = slot;
      error = 0;
    } else {
      error = ERROR_DUP_NAME;
    }
  }
  platform::SetLastError(error);
  return result;
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDeviceBySerialNumber(std::uint64_t SerialNumber) {
  return GuardIndex([&]() -> std::uint32_t {
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
      std::uint64_t serial = 0;
      if (ReadSerialNumber(slot, serial) == 0 && serial == SerialNumber) return slot;
    }
    return kNoDevice;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDeviceByEEPROMByte(std::uint8_t ByteValue) {
  return GuardIndex([&] { return SearchCustomEEPROM(0, {ByteValue}); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDeviceByEEPROMData(std::uint32_t StartAddress, std::uint32_t DataSize,
                                                              void* pData) {
  return GuardIndex([&]() -> std::uint32_t {
    if (DataSize > kCustomEEPROMSize) {
      platform::SetLastError(ERROR_BAD_LENGTH);
      return kNoDevice;
    }
    if (DataSize == 0) return ResolveDeviceIndex(kDeviceIndexFirst);
    std::vector<std::uint8_t> wanted(DataSize);
    if (!CallerMemory::Read(wanted.data(), pData, DataSize)) throw CallerMemoryFault();
    return SearchCustomEEPROM(StartAddress, wanted);
  });
}

}  // namespace kavrix
