// kavrix dio: configure, read and write a device's digital port.
#include <algorithm>
#include <bitset>
#include <cctype>
#include <memory>
#include <iostream>
#include <optional>

#include "Cli.h"
#include "Format.h"
#include "DigitalText.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

void AddCounterCommands(CLI::App& app, Registry& r);
void AddWatchdogCommands(CLI::App& app, Registry& r);

// Spaces are dropped and any "0x"/"0X" pair is skipped wherever it stands, so "0xFF 0x00 A5",
// "FF00A5" and "FF 00 A5" all give the bytes FF, 00, A5 in that order. Any other character throws,
// and an empty or odd count of digits throws too, since "F0A" cannot split into whole bytes.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) throw CLI::ValidationError("not hexadecimal bytes: " + text);
    digits.push_back(text[i]);
  }
  if (digits.empty() || digits.size() % 2) throw CLI::ValidationError("not whole hexadecimal bytes: " + text);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Hex output has no separators, so it can be passed back to ParseHexBytes unchanged. Binary output
// writes each byte bit 7 first with a space between bytes: 0xA5, 0x01 gives "10100101 00000001".
std::string FormatBytes(const std::uint8_t* data, std::size_t n, bool binary) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (binary) {
      if (i) s += ' ';
      s += std::bitset<8>(data[i]).to_string();
    } else {
      // HexText gives a prefixed pair, and substr(2) drops the prefix so that only the two digits
      // remain.
      s += HexText(data[i], 2).substr(2);
    }
  }
  return s;
}

namespace {

// One instance is shared by config, read and write, and each lambda keeps it alive through its
// shared_ptr; bit and byte stay empty unless the option is given, and that choice selects the
// branch in Read and Write.
struct DioArgs {
  std::string device;
  std::string mask, data;
  bool tristate = false;
  std::optional<std::uint32_t> bit, byte;
  std::string value;
  bool binary = false;
};

// The port size, or 0 with the failure reported.
std::uint32_t PortBytes(std::uint32_t device, int& failed) {
  // dio is the port size in bytes (8 lines each). The name size and counters are asked for only
  // because the call fills them, and nullptr skips the name itself.
  std::uint32_t pid = 0, nameSize = 0, dio = 0, counters = 0;
  if (std::uint32_t e = QueryDeviceInfo(device, &pid, &nameSize, nullptr, &dio, &counters)) {
    failed = Fail("QueryDeviceInfo", e);
    return 0;
  }
  // A device with no digital port returns 0 with `failed` set, so callers must test `failed`
  // before using the size as a count of bytes.
  if (dio == 0) failed = Fail("QueryDeviceInfo: 0 digital ports", ERROR_BAD_TOKEN_TYPE);
  return dio;
}

int Configure(const DioArgs& a) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  // One bit per group of 8 lines (per port byte), not a bit per line: 0b0011 makes lines 0
  // to 15 outputs. A bit past the port's groups is refused rather than sent.
  const std::uint64_t bits = ParseNumber(a.mask, "MASK");
  auto data = ParseHexBytes(a.data);
  int failed = 0;
  const std::uint32_t D = PortBytes(dev, failed);
  if (failed) return failed;
  // The D < 64 guard keeps the shift within a 64-bit value. With D = 4, a mask of 0b0011 gives 3
  // >> 4 = 0 and passes, while 0x10 gives 16 >> 4 = 1 and is refused; the message offers 0 to 0xF.
  if (D < 64 && bits >> D)
    throw CLI::ValidationError("MASK", "one bit per group of 8 lines: device " + a.device + " has " + std::to_string(D) +
                                           " groups (" + std::to_string(8 * D) + " lines), so the mask is 0 to " +
                                           HexText((std::uint64_t{1} << D) - 1, 1) + ", not " + a.mask);
  // The whole output data goes with the configuration, so DATA must hold exactly one byte per
  // group; AA55 is refused on a 4-byte port.
  if (data.size() != D)
    throw CLI::ValidationError("DATA", "the port takes " + std::to_string(D) + " hex bytes, byte 0 first, not " +
                                           std::to_string(data.size()));
  // The buffer has at least 8 bytes so that all 64 bits of the mask fit. Byte i takes mask bits 8i
  // to 8i+7, so a mask of 3 fills byte 0 with 0x03 and leaves the rest 0.
  std::vector<std::uint8_t> mask(std::max<std::size_t>((D + 7) / 8, 8), 0);  // room for any mask size
  for (std::size_t i = 0; i < 8; ++i) mask[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  if (std::uint32_t e = DIO_Configure(dev, a.tristate ? 1 : 0, mask.data(), data.data()))
    return Fail("DIO_Configure", e);
  std::cout << "configured\n";
  return 0;
}

// Refuses a bit or byte past the device's port before anything is sent to it.
int CheckPlace(std::uint32_t dev, const DioArgs& a) {
  // With neither option the whole port is meant, and the device is not queried here; Read and
  // Write then ask for the port size themselves.
  if (!a.bit && !a.byte) return 0;
  int failed = 0;
  const std::uint32_t D = PortBytes(dev, failed);
  if (failed) return failed;
  const std::string lines = "device " + a.device + " has " + std::to_string(8 * D) + " lines";
  // Bits and bytes count from 0: a 4-byte port takes bits 0 to 31 and bytes 0 to 3, so --bit 32 or
  // --byte 4 is refused.
  if (a.bit && *a.bit >= 8 * D)
    throw CLI::ValidationError("--bit", "bit " + std::to_string(*a.bit) + " is past the port: " + lines + ", bits 0 to " +
                                            std::to_string(8 * D - 1));
  if (a.byte && *a.byte >= D)
    throw CLI::ValidationError("--byte", "byte " + std::to_string(*a.byte) + " is past the port: " + lines + ", bytes 0 to " +
                                             std::to_string(D - 1));
  return 0;
}

// The text line, or the one record of --format csv|json.
int PrintRead(Format format, const std::string& line, const Record& record) {
  if (format == Format::Text) std::cout << line << "\n";
  else PrintRecords(std::cout, format, {record}, true);
  return 0;
}

int Read(const DioArgs& a, Format format) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  // A refused place throws before any read, and a failed size query returns its exit code.
  if (int failed = CheckPlace(dev, a)) return failed;
  if (a.bit) {
    std::uint8_t bit = 0;
    if (std::uint32_t e = DIO_Read1(dev, *a.bit, &bit)) return Fail("DIO_Read1", e);
    return PrintRead(format, "bit " + std::to_string(*a.bit) + ": " + std::to_string(bit),
                     {Number("bit", *a.bit), Number("value", bit)});
  }
  if (a.byte) {
    std::uint8_t byte = 0;
    if (std::uint32_t e = DIO_Read8(dev, *a.byte, &byte)) return Fail("DIO_Read8", e);
    // 0x, as the byte VALUE of dio write reads it back.
    const std::string shown = a.binary ? FormatBytes(&byte, 1, true) : HexText(byte, 2);
    // The record keeps the value in both hex and decimal, whatever --binary chose for the text
    // line.
    return PrintRead(format, "byte " + std::to_string(*a.byte) + ": " + shown,
                     {Number("byte", *a.byte), Text("value", HexText(byte, 2)), Number("decimal", byte)});
  }
  int failed = 0;
  const std::uint32_t D = PortBytes(dev, failed);
  if (failed) return failed;
  // The buffer is sized from the device's own report, so DIO_ReadAll fills exactly D bytes.
  std::vector<std::uint8_t> port(D);
  if (std::uint32_t e = DIO_ReadAll(dev, port.data())) return Fail("DIO_ReadAll", e);
  // The port's hex bytes, as dio write takes them back.
  return PrintRead(format, "port: " + FormatBytes(port.data(), D, a.binary),
                   {Number("bytes", D), Text("port", FormatBytes(port.data(), D, false))});
}

int Write(const DioArgs& a) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  if (int failed = CheckPlace(dev, a)) return failed;
  if (a.bit) {
    // With --bit the value is a number that must be 0 or 1, so "2" is refused before anything is
    // written.
    const auto v = ParseNumber(a.value, "VALUE");
    if (v > 1) throw CLI::ValidationError("VALUE", "a bit is 0 or 1: " + a.value);
    if (std::uint32_t e = DIO_Write1(dev, *a.bit, static_cast<std::uint8_t>(v))) return Fail("DIO_Write1", e);
  } else if (a.byte) {
    const auto v = ParseNumber(a.value, "VALUE");
    if (v > 0xFF) throw CLI::ValidationError("VALUE", "a byte is 0 to 255: " + a.value);
    if (std::uint32_t e = DIO_Write8(dev, *a.byte, static_cast<std::uint8_t>(v))) return Fail("DIO_Write8", e);
  } else {
    // The hex bytes are parsed before the device is asked for its size, so malformed text fails
    // without touching the device; the byte count must then equal the port size.
    auto data = ParseHexBytes(a.value);
    int failed = 0;
    const std::uint32_t D = PortBytes(dev, failed);
    if (failed) return failed;
    if (data.size() != D) throw CLI::ValidationError("the port takes " + std::to_string(D) + " bytes");
    if (std::uint32_t e = DIO_WriteAll(dev, data.data())) return Fail("DIO_WriteAll", e);
  }
  std::cout << "written\n";
  return 0;
}

}  // namespace

void AddDigitalCommands(CLI::App& app, Registry& r) {
  // The lambdas below read this shared DioArgs only once parsing has filled it.
  auto args = std::make_shared<DioArgs>();
  auto* dio = app.add_subcommand("dio", "Digital port: configure, read, write");
  dio->require_subcommand(1);

  auto* config = dio->add_subcommand(
      "config", "Choose which groups of 8 lines are outputs, and the output data");
  config->footer(
      "MASK has one bit per group of 8 lines (per port byte), bit 0 for lines 0 to 7: on a 32-line port\n"
      "  kavrix dio config 0 0b0011 AA550000\n"
      "makes lines 0 to 15 outputs (bytes AA and 55) and lines 16 to 31 inputs.");
  config->add_option("DEV", args->device, "Device index, first or only")->required();
  config->add_option("MASK", args->mask, "Output groups: one bit per 8 lines, bit 0 for lines 0 to 7 (0b0011, 0x3 or 3)")
      ->required();
  config->add_option("DATA", args->data, "Output data, hex bytes, byte 0 first (one per group)")->required();
  config->add_flag("--tristate", args->tristate, "Put the outputs in high impedance");
  r.Add(config, [args] { return Configure(*args); });

  auto* read = dio->add_subcommand("read", "Read one bit, one byte or the whole port");
  read->add_option("DEV", args->device, "Device index, first or only")->required();
  auto* rbit = read->add_option("--bit", args->bit, "Bit number");
  // --byte excludes --bit, so a command addresses one bit, one byte or, with neither, the whole
  // port.
  read->add_option("--byte", args->byte, "Byte number")->excludes(rbit);
  read->add_flag("--binary", args->binary, "Show bits instead of hexadecimal");
  auto format = std::make_shared<Format>(Format::Text);
  AddFormatOption(read, format);
  r.Add(read, [args, format] { return Read(*args, *format); });

  auto* write = dio->add_subcommand("write", "Write one bit, one byte or the whole port");
  write->add_option("DEV", args->device, "Device index, first or only")->required();
  write->add_option("VALUE", args->value, "0/1 for a bit, a number for a byte, hex bytes for the port")->required();
  auto* wbit = write->add_option("--bit", args->bit, "Bit number");
  write->add_option("--byte", args->byte, "Byte number")->excludes(wbit);
  r.Add(write, [args] { return Write(*args); });

  // The counter and watchdog command groups are registered from here too, on the same app and
  // registry.
  AddCounterCommands(app, r);
  AddWatchdogCommands(app, r);
}

}  // namespace kavrix::cli
