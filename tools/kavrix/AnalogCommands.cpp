// kavrix adc: show and change a device's A/D configuration block, and scan it.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include "AnalogChannels.h"
#include "Cli.h"
#include "Format.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

// AnalogAcquire.cpp and AnalogStream.cpp.
void AddAcquireCommand(CLI::App& adc, Registry& r);
void AddStreamCommand(CLI::App& adc, Registry& r);
// AnalogCalibration.cpp.
void AddCalibrationCommands(CLI::App& adc, Registry& r);
// Calls ADC_SetCal with the name and returns 0, or on failure the exit code from CalFailed, which
// for a refused :AUTO: first re-measures to name the out-of-limit reading.
int LoadCalibrationFirst(std::uint32_t dev, const std::string& name);

namespace {

// Only the low three bits pick the span and bit 3 adds "differential"; higher bits are ignored, so
// 0x0B gives kRanges[3] as "-5..+5 V differential".
std::string RangeText(std::uint8_t code) {
  static const char* kRanges[8] = {"0..10 V", "-10..+10 V", "0..5 V", "-5..+5 V", "0..2 V", "-2..+2 V", "0..1 V", "-1..+1 V"};
  std::string s = kRanges[code & 7];
  if (code & 0x08) s += " differential";
  return s;
}

// The named codes are the ones the measured calibration switches the converter's input to; any
// other byte is shown in hex.
std::string CalText(std::uint8_t cal) {
  switch (cal) {
    case 0: return "channels";
    case 1: return "ground, unipolar path";
    case 3: return "reference, unipolar path";
    case 5: return "ground, bipolar path";
    case 7: return "reference, bipolar path";
    default: return "code " + HexText(cal, 2);
  }
}

// Bit 0 means counter clock and bit 1 external start, and both together replace the text; bit 2
// appends scan mode. For example, 0x04 gives "software start, scan mode" followed by the hex byte.
std::string TriggerText(std::uint8_t t) {
  std::string s = (t & 0x01) ? "counter clock" : (t & 0x02) ? "external start" : "software start";
  if ((t & 0x03) == 0x03) s = "counter clock and external start";
  if (t & 0x04) s += ", scan mode";
  return s + " (" + HexText(t, 2) + ")";
}

// Start and End take byte 18's low and high nibbles, and when the block is longer than 20 bytes
// byte 20 supplies their high four bits. For example, byte 18 = 0x30 and byte 20 = 0x21 give
// channels 16 to 35. Callers must make sure byte 18 exists.
struct Block {
  std::vector<std::uint8_t> bytes;
  std::uint32_t Start() const {
    return (bytes[18] & 0x0F) | (bytes.size() > 20 ? (bytes[20] & 0x0F) << 4 : 0);
  }
  std::uint32_t End() const { return (bytes[18] >> 4) | (bytes.size() > 20 ? bytes[20] & 0xF0 : 0); }
};

// The buffer is sized for the longest block, and ADC_GetConfig reports the real length through
// size, which trims the vector. The error is passed out through the parameter, and there is no
// block when it is nonzero.
std::optional<Block> ReadBlock(std::uint32_t dev, std::uint32_t& error) {
  Block b;
  b.bytes.resize(kMaxBlock);
  std::uint32_t size = kMaxBlock;
  error = ADC_GetConfig(dev, b.bytes.data(), &size);
  if (error) return std::nullopt;
  b.bytes.resize(size);
  return b;
}

int ShowConfig(std::uint32_t dev) {
  std::uint32_t e = 0;
  auto block = ReadBlock(dev, e);
  if (!block) return Fail("ADC_GetConfig", e);
  const auto& b = block->bytes;
  std::cout << "block (" << b.size() << " bytes):";
  for (auto x : b) std::cout << " " << HexText(x, 2).substr(2);
  std::cout << "\n";
  // Only the first 16 bytes are range bytes, even in longer blocks.
  const std::size_t ranges = std::min<std::size_t>(b.size(), 16);
  for (std::size_t i = 0; i < ranges; ++i) std::cout << "range " << i << ": " << RangeText(b[i]) << "\n";
  // A shorter block has no bytes 16 to 19, so the scan limits, oversample, trigger and input
  // selection are not shown.
  if (b.size() < 20) return 0;
  std::cout << "channels: " << block->Start() << " to " << block->End() << "\n";
  std::cout << "oversample: " << int(b[19]) << " (conversions per channel: " << b[19] + 1 << ")\n";
  std::cout << "trigger: " << TriggerText(b[17]) << "\n";
  std::cout << "measures: " << CalText(b[16]) << "\n";
  return 0;
}

// Differential mode comes from the flag, not from bit 3, so codes above 7 are refused. With
// --group, exactly one code goes to that single range byte through ADC_Range1.
int SetRanges(std::uint32_t dev, const std::vector<std::string>& codes, std::optional<std::uint32_t> group, bool diff) {
  std::vector<std::uint8_t> gains;
  for (const auto& c : codes) {
    const auto v = ParseNumber(c, "CODES");
    if (v > 7) throw CLI::ValidationError("CODES", "a gain code is 0 to 7: " + c);
    gains.push_back(static_cast<std::uint8_t>(v));
  }
  if (group) {
    if (gains.size() != 1) throw CLI::ValidationError("--group takes one gain code");
    if (std::uint32_t e = ADC_Range1(dev, *group, gains[0], diff)) return Fail("ADC_Range1", e);
    return 0;
  }
  // One code for every range byte, or the codes in order with the last repeated.
  gains.resize(16, gains.back());
  // The vector is padded by repeating the last code, so "1 3" sets byte 0 to 1 and bytes 1 to 15
  // to 3. CODES is required, so the vector is never empty here.
  if (std::uint32_t e = ADC_RangeAll(dev, gains.data(), diff)) return Fail("ADC_RangeAll", e);
  return 0;
}

// The channels a scan writes: from the block where the device has one, else the
// channels a volts scan fills in.
std::vector<std::uint32_t> ScannedChannels(std::uint32_t dev, std::uint32_t& error) {
  std::uint32_t e = 0;
  if (auto block = ReadBlock(dev, e)) {
    // A block too short to hold scan limits is taken to scan channels 0 and 1.
    if (block->bytes.size() < 20) return {0, 1};
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = block->Start(); c <= block->End(); ++c) out.push_back(c);
    return out;
  }
  // Only when the block can't be read: ReadBlock's error is dropped, and the volts buffer is
  // NaN-filled so the channels the scan writes can be told apart.
  std::vector<double> volts(kMaxChannels, std::numeric_limits<double>::quiet_NaN());
  if ((error = ADC_GetScanV(dev, volts.data()))) return {};
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 0; c < kMaxChannels; ++c)
    if (!std::isnan(volts[c])) out.push_back(c);
  return out;
}

// The error checked here is set only by ScannedChannels' volts fallback, hence the ADC_GetScanV
// name. A second, fresh scan then supplies the values, indexed by channel number in a buffer of
// kMaxChannels.
int Scan(std::uint32_t dev, bool inVolts, Format format) {
  std::uint32_t e = 0;
  const auto channels = ScannedChannels(dev, e);
  if (e) return Fail("ADC_GetScanV", e);
  std::vector<Record> records;
  if (inVolts) {
    std::vector<double> volts(kMaxChannels, std::numeric_limits<double>::quiet_NaN());
    if ((e = ADC_GetScanV(dev, volts.data()))) return Fail("ADC_GetScanV", e);
    for (auto c : channels) records.push_back({Number("channel", c), Decimal("volts", volts[c])});
  } else {
    std::vector<std::uint16_t> counts(kMaxChannels, 0);
    if ((e = ADC_GetScan(dev, counts.data()))) return Fail("ADC_GetScan", e);
    for (auto c : channels) records.push_back({Number("channel", c), Number("counts", counts[c])});
  }
  if (format != Format::Text) PrintRecords(std::cout, format, records, false);
  else
    for (const auto& r : records) std::cout << "channel " << r[0].value << ": " << r[1].value << (inVolts ? " V\n" : "\n");
  return 0;
}

}  // namespace

void AddAnalogCommands(CLI::App& app, Registry& r) {
  auto* adc = app.add_subcommand("adc", "Analog input: configuration, scans, bulk acquisition and streams");
  // The handlers capture nothing and read these statics when the registry runs them.
  static std::string device;
  static std::vector<std::string> codes;
  static std::optional<std::uint32_t> group;
  static bool diff = false, volts = false;
  static std::uint32_t start = 0, end = 0, oversample = 0;
  // The command line is parsed afresh for every line of `kavrix run`: the values start from
  // their defaults each time the command is added.
  device.clear(), codes.clear(), group.reset(), diff = volts = false, start = end = oversample = 0;

  auto* config = adc->add_subcommand("config", "Show the A/D configuration block decoded");
  config->add_option("DEV", device, "Device index, first or only")->required();
  r.Add(config, [] { return ShowConfig(ParseDeviceIndex(device)); });

  auto* range = adc->add_subcommand("range", "Set gain codes (0..7): one for every range byte, or one per byte");
  range->add_option("DEV", device, "Device index, first or only")->required();
  range->add_option("CODES", codes, "Gain codes: 0 0..10 V, 1 +-10 V, 2 0..5 V, 3 +-5 V, 4 0..2 V, 5 +-2 V, 6 0..1 V, 7 +-1 V")
      ->required();
  range->add_option("--group", group, "Set only this range byte");
  range->add_flag("--differential", diff, "Differential inputs");
  r.Add(range, [] { return SetRanges(ParseDeviceIndex(device), codes, group, diff); });

  auto* chans = adc->add_subcommand("channels", "Set the channels a scan converts");
  chans->add_option("DEV", device, "Device index, first or only")->required();
  chans->add_option("START", start, "First channel")->required();
  chans->add_option("END", end, "Last channel")->required();
  r.Add(chans, [] {
    const std::uint32_t dev = ParseDeviceIndex(device);
    // The channels checked against the device's inputs before anything is sent.
    std::uint32_t pid = 0;
    if (std::uint32_t e = QueryDeviceInfo(dev, &pid, nullptr, nullptr, nullptr, nullptr)) return Fail("QueryDeviceInfo", e);
    // For example, a product id of 0x814F masks to 0x804F, giving 32 * ((0x804F - 0x804A) / 5 + 1)
    // = 64 inputs, so END may be at most 63.
    const std::uint32_t inputs = MultiplexerOf(pid).channels;
    if (start > end)
      throw CLI::ValidationError("START", "the first channel " + std::to_string(start) + " is past the last " +
                                              std::to_string(end));
    if (end >= inputs)
      throw CLI::ValidationError("END", "device " + device + " has channels 0 to " + std::to_string(inputs - 1) +
                                            ", not " + std::to_string(end));
    if (std::uint32_t e = ADC_SetScanLimits(dev, start, end)) return Fail("ADC_SetScanLimits", e);
    return 0;
  });

  auto* over = adc->add_subcommand("oversample", "Set the extra conversions per channel (0..255)");
  over->add_option("DEV", device, "Device index, first or only")->required();
  // Within keeps N in 0 to 255, so the cast to one byte below loses nothing.
  over->add_option("N", oversample, "Extra conversions")->required()->check(Within(0, 255, "the count of extra conversions"));
  r.Add(over, [] {
    if (std::uint32_t e = ADC_SetOversample(ParseDeviceIndex(device), static_cast<std::uint8_t>(oversample)))
      return Fail("ADC_SetOversample", e);
    return 0;
  });

  auto* scan = adc->add_subcommand("scan", "Scan the configured channels: one line per channel");
  scan->add_option("DEV", device, "Device index, first or only")->required();
  scan->add_flag("--volts", volts, "In volts rather than counts");
  static std::string cal;
  cal.clear();
  scan->add_option("--cal", cal, "Load calibration tables first (:AUTO:, :NORM:, :1TO1: or a file), in the same run");
  // Shared so that the handler's copy still holds the parsed format after this function returns.
  auto format = std::make_shared<Format>(Format::Text);
  AddFormatOption(scan, format);
  r.Add(scan, [format] {
    const std::uint32_t dev = ParseDeviceIndex(device);
    // A failed load returns its exit code without scanning.
    if (!cal.empty())
      if (int e = LoadCalibrationFirst(dev, cal)) return e;
    return Scan(dev, volts, *format);
  });

  AddAcquireCommand(*adc, r);
  AddStreamCommand(*adc, r);
  AddCalibrationCommands(*adc, r);
  // A bare "adc" with no subcommand is rejected.
  adc->require_subcommand(1);
}

}  // namespace kavrix::cli
