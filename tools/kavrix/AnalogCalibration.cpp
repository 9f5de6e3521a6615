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

#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

constexpr std::uint32_t kMaxChannels = 256;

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

int Calibrate(std::uint32_t dev, const std::string& name, const std::optional<std::string>& save) {
  std::cout << "loading " << SourceText(name) << "\n";
  const std::uint32_t e = ADC_SetCalAndSave(dev, name.c_str(), save ? save->c_str() : nullptr);
  if (e) return Fail("ADC_SetCalAndSave", e);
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
  if (std::uint32_t e = ADC_SetCal(dev, name.c_str())) return Fail("ADC_SetCal", e);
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
  fast->add_option("--count", count, "Number of scans")->check(CLI::Range(1u, 1000000u))->capture_default_str();
  r.Add(fast, [] { return FastScans(ParseDeviceIndex(device), count); });
}

}  // namespace kavrix::cli
