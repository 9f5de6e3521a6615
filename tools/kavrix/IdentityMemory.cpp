// kavrix eeprom and kavrix flash: the custom EEPROM area and the flash of a device.
#include <iostream>
#include <memory>

#include "Cli.h"
#include "DigitalText.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

// Lines of 16 bytes, each led by its address.
void PrintHexDump(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  // Each line is the address of its first byte, then up to 16 bytes: 20 bytes at 0x1E00 give a
  // full line at 0x1E00 and a line of 4 at 0x1E10.
  for (std::size_t i = 0; i < n; i += 16) {
    std::cout << HexText(address + i, 6) << " ";
    for (std::size_t j = i; j < n && j < i + 16; ++j) std::cout << " " << FormatBytes(data + j, 1, false);
    std::cout << "\n";
  }
}

// The custom area's place in the device's EEPROM. The tool names EEPROM bytes by their
// device address, as bench files do, so an address means the same byte everywhere.
constexpr std::uint32_t kCustomBase = 0x1E00, kCustomSize = 256;

}  // namespace

// ADDR as an offset into the custom area; refuses an address outside it.
std::uint32_t CustomOffset(const std::string& text, const char* name) {
  const std::uint64_t address = ParseNumber(text, name);
  // Only 0x1E00 through 0x1EFF pass; e.g. 0x1F00 is refused with the area's bounds in the message.
  if (address < kCustomBase || address >= kCustomBase + kCustomSize)
    throw CLI::ValidationError(name, text + " is outside the custom EEPROM area, " + HexText(kCustomBase, 4) + " to " +
                                         HexText(kCustomBase + kCustomSize - 1, 4) + " (device EEPROM addresses, as in bench files)");
  // The result is the offset from the area's start, so 0x1E20 becomes 0x20, between 0 and 255.
  return static_cast<std::uint32_t>(address - kCustomBase);
}

namespace {

struct MemoryArgs {
  // One instance serves every eeprom and flash subcommand. All fields stay text until the chosen
  // command runs and parses them, so a parse error is reported then.
  std::string device, address, count, bytes;
};

// Adds "<verb> DEV ADDR <last>" under `parent`; `last` names the third argument.
CLI::App* Verb(CLI::App* parent, const char* verb, const char* help, MemoryArgs& a, const char* last,
               const char* lastHelp, bool lastRequired) {
  auto* sub = parent->add_subcommand(verb, help);
  sub->add_option("DEV", a.device, "Device index (0..31, first, only)")->required();
  sub->add_option("ADDR", a.address, "Address")->required();
  // The third argument binds to `bytes` only when it is named BYTES; any other name, such as
  // COUNT, binds to `count`.
  auto* opt = sub->add_option(last, std::string(last) == "BYTES" ? a.bytes : a.count, lastHelp);
  if (lastRequired) opt->required();
  return sub;
}

int EepromRead(const MemoryArgs& a) {
  const std::uint32_t offset = CustomOffset(a.address, "ADDR");
  // Without COUNT the read runs to the end of the area: offset 0x10 reads 240 bytes. `size` is
  // passed by address and then used as the number of bytes to dump.
  std::uint32_t size = a.count.empty() ? kCustomSize - offset : static_cast<std::uint32_t>(ParseNumber(a.count, "COUNT"));
  std::vector<std::uint8_t> data(size);
  if (std::uint32_t e = CustomEEPROMRead(ParseDeviceIndex(a.device), offset, &size, data.data()))
    return Fail("CustomEEPROMRead", e);
  PrintHexDump(kCustomBase + offset, data.data(), size);
  return 0;
}

int EepromWrite(const MemoryArgs& a) {
  auto bytes = ParseHexBytes(a.bytes);
  // The library gets the area offset, not the device address the user typed.
  if (std::uint32_t e = CustomEEPROMWrite(ParseDeviceIndex(a.device), CustomOffset(a.address, "ADDR"),
                                          static_cast<std::uint32_t>(bytes.size()), bytes.data()))
    return Fail("CustomEEPROMWrite", e);
  std::cout << bytes.size() << " bytes written\n";
  return 0;
}

int FlashRead(const MemoryArgs& a) {
  const auto address = static_cast<std::uint32_t>(ParseNumber(a.address, "ADDR"));
  // The count is rounded down to whole 16-bit words, e.g. 7 becomes 6.
  const auto wanted = static_cast<std::uint32_t>(ParseNumber(a.count, "COUNT")) & ~1u;
  std::uint32_t size = wanted;
  std::vector<std::uint8_t> data(wanted);
  if (std::uint32_t e = KAVRIX_FlashRead(ParseDeviceIndex(a.device), address, &size, data.data()))
    return Fail("KAVRIX_FlashRead", e);
  PrintHexDump(address, data.data(), wanted);
  return 0;
}

int FlashWrite(const MemoryArgs& a) {
  auto bytes = ParseHexBytes(a.bytes);
  // An odd byte count is refused before the device is touched, with exit code 1.
  if (bytes.size() % 2) {
    std::cerr << "kavrix: the flash is written in whole 16-bit words: give an even number of bytes\n";
    return 1;
  }
  if (std::uint32_t e = KAVRIX_FlashWrite(ParseDeviceIndex(a.device), static_cast<std::uint32_t>(ParseNumber(a.address, "ADDR")),
                                          static_cast<std::uint32_t>(bytes.size()), bytes.data()))
    return Fail("KAVRIX_FlashWrite", e);
  std::cout << bytes.size() << " bytes written (erase the sector first: a write can only clear bits)\n";
  return 0;
}

}  // namespace

void AddMemoryCommands(CLI::App& app, Registry& r) {
  // Shared by every lambda below; the parser fills only the fields of the subcommand it meets.
  auto args = std::make_shared<MemoryArgs>();

  auto* eeprom = app.add_subcommand(
      "eeprom", "Read or write the 256-byte custom EEPROM area, at device EEPROM addresses 0x1E00 to 0x1EFF");
  // A bare "eeprom" with no read or write is an error; the same holds for "flash" below.
  eeprom->require_subcommand(1);
  r.Add(Verb(eeprom, "read", "Read COUNT bytes (default: to the end of the area)", *args, "COUNT", "Bytes", false),
        [args] { return EepromRead(*args); });
  r.Add(Verb(eeprom, "write", "Write hex BYTES", *args, "BYTES", "Hex bytes, e.g. 0102A0FF", true),
        [args] { return EepromWrite(*args); });

  auto* flash = app.add_subcommand("flash", "Read, write or erase the flash of devices that have one");
  flash->require_subcommand(1);
  r.Add(Verb(flash, "read", "Read COUNT bytes (whole words)", *args, "COUNT", "Bytes", true),
        [args] { return FlashRead(*args); });
  r.Add(Verb(flash, "write", "Write hex BYTES (whole words)", *args, "BYTES", "Hex bytes", true),
        [args] { return FlashWrite(*args); });
  auto* erase = flash->add_subcommand("erase", "Erase one 64 KiB sector (set it to FF)");
  erase->add_option("DEV", args->device, "Device index (0..31, first, only)")->required();
  // SECTOR shares the `count` field, which the erase lambda reads back below.
  erase->add_option("SECTOR", args->count, "Sector 0..31")->required();
  r.Add(erase, [args] {
    // The sector is parsed as a number and cast to a signed 32-bit value for the library call; any
    // error code it returns is printed by Fail.
    const auto sector = static_cast<std::int32_t>(ParseNumber(args->count, "SECTOR"));
    if (std::uint32_t e = KAVRIX_FlashEraseSector(ParseDeviceIndex(args->device), sector))
      return Fail("KAVRIX_FlashEraseSector", e);
    std::cout << "sector " << sector << " erased\n";
    return 0;
  });
}

}  // namespace kavrix::cli
