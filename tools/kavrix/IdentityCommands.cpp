// kavrix info, find and firmware: what a device is, which device holds a serial
// number or EEPROM bytes, and loading firmware into devices that wait for it.
#include <algorithm>
#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>

#include "Cli.h"
#include "DigitalText.h"
#include "Format.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

// Defined in other files; each signature here must match its definition.
void AddMemoryCommands(CLI::App& app, Registry& r);    // IdentityMemory.cpp
void AddFirmwareCommands(CLI::App& app, Registry& r);  // FirmwareUpload.cpp
std::uint32_t CustomOffset(const std::string& text, const char* name);  // IdentityMemory.cpp

namespace {

int Info(const std::string& device, Format format) {
  const std::uint32_t index = ParseDeviceIndex(device);
  // nameSize starts one below the buffer's size, so the zero-filled buffer keeps a terminating
  // zero; a size of zero after the call is read as a device with no name.
  std::uint32_t pid = 0, dio = 0, counters = 0, nameSize = 255;
  char name[256] = {};
  if (std::uint32_t e = QueryDeviceInfo(index, &pid, &nameSize, name, &dio, &counters))
    return Fail("QueryDeviceInfo", e);
  std::uint64_t serial = 0;
  // A failed serial read is not fatal; its code `se` picks the text shown instead of a number.
  const std::uint32_t se = GetDeviceSerialNumber(index, &serial);
  // The capabilities the identity functions can tell apart without touching anything.
  std::uint32_t none = 0;
  // A read of nothing into no buffer is used as a probe: only ERROR_BAD_TOKEN_TYPE counts as no
  // flash, and any other result counts as flash present.
  const bool flash = KAVRIX_FlashRead(index, 0, &none, nullptr) != ERROR_BAD_TOKEN_TYPE;
  std::uint8_t pnp[16] = {};
  std::uint32_t pnpSize = sizeof pnp;
  // Success of the plug-and-play query is taken as firmware 2.0; the min keeps a reported size
  // above 16 from reading past the buffer.
  const bool fw20 = KAVRIX_QuerySimplePNPData(index, pnp, &pnpSize) == 0;
  const std::string pnpText = fw20 && pnpSize ? FormatBytes(pnp, std::min<std::uint32_t>(pnpSize, sizeof pnp), false) : "";
  if (format != Format::Text) {
    PrintRecords(std::cout, format,
                 {{Number("index", index), Text("product_id", HexText(pid, 4)), Text("name", nameSize ? name : ""),
                   Flag("simulated", OnSimulator()), se == 0 ? Text("serial", HexText(serial, 16)) : Null("serial"),
                   Number("digital_lines", std::uint64_t{dio} * 8), Number("counter_blocks", counters),
                   Number("counters", std::uint64_t{counters} * 3), Number("flash_bytes", flash ? 2u << 20 : 0),
                   Flag("firmware20", fw20), pnpText.empty() ? Null("plug_and_play") : Text("plug_and_play", pnpText)}},
                 true);
    return kExitOk;
  }
  std::cout << "product ID:     " << HexText(pid, 4) << "\n";
  std::cout << "name:           " << (nameSize ? name : "(none)") << "\n";
  if (OnSimulator()) std::cout << "simulated:      yes\n";
  std::cout << "serial number:  "
            << (se == 0 ? HexText(serial, 16) : se == ERROR_NOT_SUPPORTED ? "(not programmed)" : "(unreadable)") << "\n";
  std::cout << "digital ports:  " << dio << "\n";
  std::cout << "counters:       " << counters << "\n";
  std::cout << "flash:          " << (flash ? "2 MiB" : "none") << "\n";
  std::cout << "firmware 2.0:   " << (fw20 ? "yes" : "no") << "\n";
  if (!pnpText.empty()) std::cout << "plug-and-play:  " << pnpText << "\n";
  return 0;
}

// Prints the index a search answered, and what its last error says.
int ReportFound(std::uint32_t index, std::uint32_t error) {
  // 0xFFFFFFFF is the no-match index. A match-free search with no error or ERROR_FILE_NOT_FOUND
  // gives the nothing-found exit code; any other error fails.
  if (index == 0xFFFFFFFF) {
    if (error == ERROR_FILE_NOT_FOUND || error == 0) {
      std::cout << "no device found\n";
      return kExitNothing;
    }
    return Fail("search", error);
  }
  std::cout << index;
  // ERROR_DUP_NAME with a valid index means several devices matched.
  if (error == ERROR_DUP_NAME) std::cout << " (more devices match; this is the lowest index)";
  std::cout << "\n";
  return 0;
}

}  // namespace

void AddIdentityCommands(CLI::App& app, Registry& r) {
  auto* info = app.add_subcommand("info", "Show a device: product ID, name, serial number, ports, counters, capabilities");
  // The option values live in shared pointers so the registered lambda can still read them after
  // this function returns; the parser writes into them first.
  auto device = std::make_shared<std::string>();
  info->add_option("DEV", *device, "Device index (0..31, first, only)")->required();
  auto format = std::make_shared<Format>(Format::Text);
  AddFormatOption(info, format);
  r.Add(info, [device, format] { return Info(*device, *format); });

  AddFirmwareCommands(app, r);

  auto* find = app.add_subcommand("find", "Find the device with a serial number or custom EEPROM bytes");
  auto serial = std::make_shared<std::string>();
  auto eeprom = std::make_shared<std::vector<std::string>>();
  auto* bySerial = find->add_option("--serial", *serial, "Serial number");
  auto* byEeprom = find->add_option("--eeprom", *eeprom, "Device EEPROM address in the custom area (0x1E00 to 0x1EFF) and hex bytes")
                       ->expected(2);
  bySerial->excludes(byEeprom);
  // Together with the exclusion, exactly one of --serial and --eeprom must be given.
  find->require_option(1);
  r.Add(find, [serial, eeprom] {
    if (!serial->empty()) {
      const std::uint32_t index = GetDeviceBySerialNumber(ParseNumber(*serial, "--serial"));
      // The serial lookup returns only an index, so a miss is mapped to ERROR_FILE_NOT_FOUND,
      // which prints "no device found".
      return ReportFound(index, index == 0xFFFFFFFF ? ERROR_FILE_NOT_FOUND : 0);
    }
    // The device address becomes an offset into the custom area, e.g. 0x1E10 gives 0x10.
    const std::uint32_t address = CustomOffset((*eeprom)[0], "--eeprom");
    auto bytes = ParseHexBytes((*eeprom)[1]);
    const std::uint32_t index =
        GetDeviceByEEPROMData(address, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    // The EEPROM search's last error is passed on so that a duplicate match can be reported.
    return ReportFound(index, GetLastError());
  });

  AddMemoryCommands(app, r);
}

}  // namespace kavrix::cli
