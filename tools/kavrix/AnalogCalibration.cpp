// kavrix adc cal and adc fastscan: load the A/D calibration tables, and take repeated
// fast scans.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "AnalogChannels.h"
#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

// What a calibration name loads, in words.
std::string SourceText(const std::string& name) {
  if (name == ":AUTO:") return "measured calibration (ground and reference), bipolar and unipolar tables";
  if (name == ":NORM:") return "nominal calibration from the stored reference, both tables";
  if (name == ":1TO1:" || name == ":NONE:") return "identity tables, both tables";
  if (!name.empty() && name[0] == ':') return "unknown keyword";
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  if (ec) return "file " + name;
  const char* tables = size >= 262144 ? "bipolar and unipolar tables" : size >= 131072 ? "one table, into the table the block selects" : "too short for a table";
  return "file " + name + " (" + std::to_string(size) + " bytes: " + tables + ")";
}

// What a measured calibration checks, in the order it measures: the reference and the
// ground input on the bipolar path (range code 1, -10 to +10 V), then on the unipolar path
// (range code 0, 0 to 10 V). Counts are expected within these limits of the nominal ones.
struct CalReading {
  const char* what;
  std::uint8_t calByte;  // what the converter's input is switched to
  std::uint8_t range;
  bool reference;
  double tolerance;
};
constexpr CalReading kCalReadings[] = {
    {"the reference on the bipolar path (-10 to +10 V)", 7, 1, true, 4096},
    {"the ground on the bipolar path (-10 to +10 V)", 5, 1, false, 256},
    {"the reference on the unipolar path (0 to 10 V)", 3, 0, true, 4096},
    {"the ground on the unipolar path (0 to 10 V)", 1, 0, false, 256},
};
constexpr double kMissingReference = 65102.80704;  // used when the device has none stored

// The count the calibration reference should read on 0 to 10 V, from the device's EEPROM.
double StoredReference(std::uint32_t dev) {
  std::uint8_t word[2] = {};
  std::uint32_t size = sizeof word;
  if (GenericVendorRead(dev, 0xA2, 0x1DF2, 0, &size, word) != 0 || size != 2) return kMissingReference;
  const unsigned v = word[0] | word[1] << 8;
  return v == 0 || v == 0xFFFF ? kMissingReference : v;
}

// After :AUTO: refused its measurements (the library says only "invalid data"): takes the
// same readings again and says which one was out of its limit. The device's block is put
// back as it was. Empty when every reading is within its limit.
std::string OutOfTolerance(std::uint32_t dev) {
  std::vector<std::uint8_t> saved(64);
  std::uint32_t size = static_cast<std::uint32_t>(saved.size());
  if (ADC_GetConfig(dev, saved.data(), &size) != 0 || size < 20) return "";
  saved.resize(size);
  const double ref = StoredReference(dev);
  std::string found;
  for (const auto& r : kCalReadings) {
    std::vector<std::uint8_t> block = saved;
    block[16] = r.calByte;
    block[0] = r.range;
    block[17] = 4;   // scan mode, started by the software
    block[18] = 0;   // channel 0 only
    block[19] = 127;  // 128 conversions averaged, as the calibration does
    std::uint32_t n = size;
    if (ADC_SetConfig(dev, block.data(), &n) != 0) break;
    std::vector<double> volts(256, 0.0);
    if (ADC_GetScanV(dev, volts.data()) != 0) break;
    const bool bipolar = r.range & 1;
    // Back to counts by the volts rule of the range: the scan's mean, unrounded.
    const double counts = bipolar ? (volts[0] / 10.0 + 1.0) / 2.0 * 65536.0 : volts[0] / 10.0 * 65536.0;
    const double nominal = r.reference ? ref : 0.0;
    const double expected = bipolar ? (nominal + 65536.0) * 0.5 : nominal;
    char text[240];
    if (std::abs(counts - expected) > r.tolerance) {
      std::snprintf(text, sizeof text, "%s read %.1f counts, %.1f away from the expected %.1f; the limit is %.0f counts",
                    r.what, counts, std::abs(counts - expected), expected, r.tolerance);
      found = text;
      break;
    }
    if (r.reference && counts >= 65535.0) {
      std::snprintf(text, sizeof text, "%s read %.1f counts, full scale (the limit is below 65535): it is clipped",
                    r.what, counts);
      found = text;
      break;
    }
  }
  std::uint32_t n = size;
  ADC_SetConfig(dev, saved.data(), &n);
  return found;
}

// A failed load: for :AUTO:'s refused measurements, the reading that was out of its limit.
int CalFailed(std::uint32_t dev, const std::string& name, const char* what, std::uint32_t e) {
  if (e != ERROR_INVALID_DATA || name != ":AUTO:") return Fail(what, e);
  const std::string why = OutOfTolerance(dev);
  std::cerr << "kavrix: the measured calibration failed: "
            << (why.empty() ? "a reading was out of its limit when measured, and within it when measured again" : why)
            << " (error " << e << ", " << ErrorName(e) << ", from " << what << ")\n";
  return kExitFailure;
}

int Calibrate(std::uint32_t dev, const std::string& name, const std::optional<std::string>& save) {
  std::cout << "loading " << SourceText(name) << "\n";
  const std::uint32_t e = ADC_SetCalAndSave(dev, name.c_str(), save ? save->c_str() : nullptr);
  if (e) return CalFailed(dev, name, "ADC_SetCalAndSave", e);
  if (save) std::cout << "saved to " << *save << "\n";
  std::cout << "calibration loaded\n";
  return 0;
}

int FastScans(std::uint32_t dev, std::uint32_t count) {
  if (std::uint32_t e = ADC_InitFastITScanV(dev)) return Fail("ADC_InitFastITScanV", e);
  // Only the scanned channels are written: the others stay NaN and are not shown.
  std::vector<double> volts(kMaxChannels, std::numeric_limits<double>::quiet_NaN());
  const auto begin = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::uint32_t e = ADC_GetFastITScanV(dev, volts.data())) {
      ADC_ResetFastITScanV(dev);
      return Fail("ADC_GetFastITScanV", e);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (std::uint32_t e = ADC_ResetFastITScanV(dev)) return Fail("ADC_ResetFastITScanV", e);
  for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
    if (std::isnan(volts[c])) continue;
    char line[64];
    std::snprintf(line, sizeof line, "channel %u: %.6f V\n", c, volts[c]);
    std::cout << line;
  }
  char rate[96];
  std::snprintf(rate, sizeof rate, "%u scans in %.3f s: %.1f scans per second\n", count, seconds,
                seconds > 0 ? count / seconds : 0.0);
  std::cout << rate;
  return 0;
}

}  // namespace

int LoadCalibrationFirst(std::uint32_t dev, const std::string& name) {
  if (std::uint32_t e = ADC_SetCal(dev, name.c_str())) return CalFailed(dev, name, "ADC_SetCal", e);
  return 0;
}

void AddCalibrationCommands(CLI::App& adc, Registry& r) {
  static std::string device, name;
  static std::optional<std::string> save;
  static std::uint32_t count = 1;
  // The command line is parsed afresh for every line of `kavrix run`: the values start from
  // their defaults each time the command is added.
  device.clear(), name.clear(), save.reset(), count = 1;

  auto* cal = adc.add_subcommand("cal", "Load the A/D calibration tables: :AUTO:, :NORM:, :1TO1: or a table file");
  cal->add_option("DEV", device, "Device index, first or only")->required();
  cal->add_option("SOURCE", name, ":AUTO: (measured), :NORM: (stored reference), :1TO1: (identity) or a file")->required();
  cal->add_option("--save", save, "Also write the loaded tables to this file");
  r.Add(cal, [] { return Calibrate(ParseDeviceIndex(device), name, save); });

  auto* fast = adc.add_subcommand("fastscan", "Fast scans started by a counter edge: volts per channel, scans per second");
  fast->add_option("DEV", device, "Device index, first or only")->required();
  fast->add_option("--count", count, "Number of scans")->check(Within(1, 1000000, "--count"))->capture_default_str();
  r.Add(fast, [] { return FastScans(ParseDeviceIndex(device), count); });
}

}  // namespace kavrix::cli
