// The custom EEPROM area (request 0xA2 at 0x1E00 + address) and the flash (request 0xB5
// by word address, sectors erased with 0xFC).
#include "core/NonVolatile.h"

#include <algorithm>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kEEPROMRequest = 0xA2;
// Bytes per EEPROM write request: a 70-byte write goes out as 32, 32 and 6.
constexpr std::uint32_t kEEPROMChunk = 32;
constexpr std::uint8_t kFlashRequest = 0xB5;
constexpr std::uint8_t kFlashEraseRequest = 0xFC;
// The flash's byte range, 2 MiB; its highest word address, 0xFFFFF, needs an index of up to 15.
constexpr std::uint32_t kFlashSize = 0x200000;
constexpr std::uint32_t kFlashChunk = 4096;

// The size is compared with the room left after start, not as start + size, so a huge size cannot
// wrap. Start 250 with size 6 passes, size 7 gives ERROR_BAD_LENGTH, and start 256 fails even with
// size 0.
std::uint32_t CheckCustomRange(std::uint32_t start, std::uint32_t size) {
  if (start >= kCustomEEPROMSize) return ERROR_SEEK;
  if (size > kCustomEEPROMSize - start) return ERROR_BAD_LENGTH;
  return 0;
}

// The flash is addressed by 16-bit word: the word address's low 16 bits in the value,
// the bits above in the index.
std::uint16_t FlashValue(std::uint32_t byteAddress) { return static_cast<std::uint16_t>(byteAddress / 2); }
// Dividing by 131072 is the word address shifted right by 16. Byte 0x1ABCDE is word 0xD5E6F, so
// the value is 0x5E6F and the index is 0xD.
std::uint16_t FlashIndex(std::uint32_t byteAddress) { return static_cast<std::uint16_t>(byteAddress / 131072); }

// The checks shared by flash reads and writes; rounds `size` down to whole words.
std::uint32_t CheckFlash(std::uint32_t& deviceIndex, std::uint32_t start, std::uint32_t& size) {
  // The device checks come before the range checks, so a device without flash reports that
  // whatever the range.
  if (std::uint32_t r = ValidateDeviceIndex(deviceIndex)) return r;
  // Zero sectors marks a device without flash.
  if (DeviceTable[deviceIndex].FlashSectors == 0) return ERROR_BAD_TOKEN_TYPE;
  if (start >= kFlashSize) return ERROR_SEEK;
  if (size > kFlashSize - start) return ERROR_BAD_LENGTH;
  // Rounding comes after the range check: an odd size of 5 becomes 4, and the last byte is neither
  // read nor written.
  size &= ~1u;
  return 0;
}

}  // namespace

std::uint32_t ReadCustomEEPROM(std::uint32_t deviceIndex, std::uint32_t start, std::uint32_t& size, void* data) {
  if (std::uint32_t r = CheckCustomRange(start, size)) return r;
  // The range is checked before the index, so a bad range reports ERROR_SEEK or ERROR_BAD_LENGTH
  // even for an invalid device. 0x1E00 + start stays at or below 0x1EFF.
  if (std::uint32_t r = ValidateDeviceIndex(deviceIndex)) return r;
  return ControlIn(deviceIndex, kEEPROMRequest, static_cast<std::uint16_t>(kCustomEEPROMBase + start), 0, size, data);
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CustomEEPROMRead(std::uint32_t DeviceIndex, std::uint32_t StartAddress,
                                                         std::uint32_t* DataSize, void* pData) {
  return Guard([&]() -> std::uint32_t {
    std::uint32_t size = 0;
    // The caller's size is read here only for the range check; GenericVendorRead is given the
    // caller's pointer itself.
    if (!CallerMemory::ReadValue(size, DataSize)) return ERROR_NOACCESS;
    if (std::uint32_t r = CheckCustomRange(StartAddress, size)) return r;
    return GenericVendorRead(DeviceIndex, kEEPROMRequest, static_cast<std::uint16_t>(kCustomEEPROMBase + StartAddress),
                             0, DataSize, pData);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CustomEEPROMWrite(std::uint32_t DeviceIndex, std::uint32_t StartAddress,
                                                          std::uint32_t DataSize, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCustomRange(StartAddress, DataSize)) return r;
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    auto* data = static_cast<std::uint8_t*>(pData);
    std::uint32_t address = StartAddress;
    // Whole chunks while more than one chunk remains, then the rest: an empty write
    // still sends one (empty) request.
    for (;;) {
      const std::uint32_t n = std::min(DataSize, kEEPROMChunk);
      const auto value = static_cast<std::uint16_t>(kCustomEEPROMBase + address);
      if (std::uint32_t r = ControlOut(DeviceIndex, kEEPROMRequest, value, 0, n, data)) return r;
      // The remaining size is tested before it is reduced: 32 bytes take one request, 64 take two
      // (32 and 32), and 0 takes one empty request.
      if (DataSize <= kEEPROMChunk) return 0;
      DataSize -= n;
      address += n;
      data += n;
    }
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_FlashRead(std::uint32_t DeviceIndex, std::uint32_t StartAddress,
                                                         std::uint32_t* DataSize, void* pData) {
  return Guard([&]() -> std::uint32_t {
    std::uint32_t size = CallerMemory::Get(DataSize);
    if (std::uint32_t r = CheckFlash(DeviceIndex, StartAddress, size)) return r;
    // The word-rounded size goes back to the caller before any transfer, so a failed read still
    // leaves the rounded request in DataSize.
    CallerMemory::Put(DataSize, size);
    auto* data = static_cast<std::uint8_t*>(pData);
    std::uint32_t address = StartAddress;
    // The test is strictly greater, so the final request below carries 1 to 4096 bytes, or 0. A
    // short answer moves the position by the bytes actually got.
    while (size > kFlashChunk) {
      std::uint32_t got = kFlashChunk;
      if (std::uint32_t r = ControlIn(DeviceIndex, kFlashRequest, FlashValue(address), FlashIndex(address), got, data))
        return r;
      // A device that answers nothing would never finish the read.
      if (got == 0) return ERROR_GEN_FAILURE;
      address += got;
      data += got;
      size -= got;
    }
    // The last chunk's count is what the caller's DataSize reports.
    const std::uint32_t r = ControlIn(DeviceIndex, kFlashRequest, FlashValue(address), FlashIndex(address), size, data);
    // Only a successful last read rewrites DataSize, so it becomes the bytes read before it plus
    // the last chunk's count.
    if (r == 0) CallerMemory::Put(DataSize, size);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_FlashWrite(std::uint32_t DeviceIndex, std::uint32_t StartAddress,
                                                          std::uint32_t DataSize, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckFlash(DeviceIndex, StartAddress, DataSize)) return r;
    auto* data = static_cast<std::uint8_t*>(pData);
    std::uint32_t address = StartAddress;
    // Each full chunk is sent whole. The remainder, possibly 0 bytes after rounding, goes in the
    // final request.
    while (DataSize > kFlashChunk) {
      if (std::uint32_t r = ControlOut(DeviceIndex, kFlashRequest, FlashValue(address), FlashIndex(address),
                                       kFlashChunk, data))
        return r;
      address += kFlashChunk;
      data += kFlashChunk;
      DataSize -= kFlashChunk;
    }
    return ControlOut(DeviceIndex, kFlashRequest, FlashValue(address), FlashIndex(address), DataSize, data);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_FlashEraseSector(std::uint32_t DeviceIndex, std::int32_t Sector) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const std::int32_t sectors = DeviceTable[DeviceIndex].FlashSectors;
    if (sectors == 0) return ERROR_BAD_TOKEN_TYPE;
    // Sectors count from 0, so a device with 32 sectors takes 0 to 31.
    if (Sector < 0 || Sector >= sectors) return ERROR_SEEK;
    // The sector travels in the index; the request carries no data.
    return ControlOut(DeviceIndex, kFlashEraseRequest, 0, static_cast<std::uint16_t>(Sector), 0, nullptr);
  });
}

}  // namespace kavrix
