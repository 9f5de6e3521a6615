// DACSetChannelCal: a channel's calibration table, loaded from a text file into the
// two flash sectors of that channel, or cleared.
#include <string>
#include <vector>

#include "analog_out/DacCalFile.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kCalCleared = 0xF0;
constexpr std::uint32_t kTableBytes = 2 * kDACCalEntries;  // 0x20000: two sectors

std::uint32_t EraseTable(std::uint32_t slot, std::uint32_t channel) {
  const auto first = static_cast<std::int32_t>(2 * channel);
  if (std::uint32_t r = KAVRIX_FlashEraseSector(slot, first)) return r;
  return KAVRIX_FlashEraseSector(slot, first + 1);
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACSetChannelCal(std::uint32_t DeviceIndex, std::uint32_t Channel,
                                                         const char* CalFileName) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.FlashSectors == 0 || !d.bDACChannelCal) return ERROR_BAD_TOKEN_TYPE;
    if (Channel >= d.ImmDACs) return ERROR_INVALID_ADDRESS;
    const std::string name = CallerMemory::GetString(CalFileName);
    if (name == ":1TO1:" || name == ":NONE:") {
      if (std::uint32_t r = EraseTable(DeviceIndex, Channel)) return r;
      return ControlOut(DeviceIndex, kCalCleared, 0, static_cast<std::uint16_t>(Channel), 0, nullptr);
    }
    std::string text;
    if (std::uint32_t r = ReadDACCalFile(name, text)) return r;
    std::vector<std::uint16_t> table;
    if (std::uint32_t r = ParseDACCalText(text, table)) return r;
    std::vector<std::uint8_t> bytes(kTableBytes);
    for (std::size_t i = 0; i < table.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(table[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(table[i] >> 8);
    }
    // The flash is touched only now that the whole table is known good.
    if (std::uint32_t r = EraseTable(DeviceIndex, Channel)) return r;
    return KAVRIX_FlashWrite(DeviceIndex, Channel * kTableBytes, kTableBytes, bytes.data());
  });
}

}  // namespace kavrix
