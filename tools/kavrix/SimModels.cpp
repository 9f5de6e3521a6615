// kavrix sim models: the product IDs the simulator has firmware for, and what each offers.
// Each candidate product ID is plugged on a bench of its own batch and asked, through the
// library, what it has; a product ID whose device offers nothing is not known.
#include <algorithm>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "Cli.h"
#include "DeviceFeatures.h"
#include "Format.h"
#include "SimDevices.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace kavrix::cli {

namespace {

using Json = nlohmann::json;

// The product ID ranges of the family: the D/A boards and the USB devices (with the
// +0x100 variants).
constexpr std::pair<std::uint32_t, std::uint32_t> kCandidates[] = {{0x4000, 0x40FF}, {0x8000, 0x81FF}};
constexpr std::uint32_t kBatch = MAX_DEVICES;

// The parts of a simulated device's state that name a feature of its firmware.
constexpr const char* kFeatureKeys[] = {"dio", "counters", "gates", "pwm", "watchdog", "analog_in", "analog_out",
                                        "dio_stream", "spi", "flash", "defaults"};

std::string Features(const Json& state) {
  std::string out;
  for (const char* key : kFeatureKeys)
    if (state.is_object() && state.contains(key)) out += (out.empty() ? "" : " ") + std::string(key);
  return out;
}

bool HasWord(const std::string& words, const std::string& word) {
  return (" " + words + " ").find(" " + word + " ") != std::string::npos;
}

// The records of one batch of product IDs.
void Probe(const std::vector<std::uint32_t>& pids, std::vector<Record>& records) {
  Json bench = {{"devices", Json::array()}};
  for (auto pid : pids)
    bench["devices"].push_back({{"pid", HexText(pid, 4)}, {"driver", "winusb"}, {"firmware20", true}, {"serial", HexText(pid, 4)}});
  if (kavrix_sim_load_bench(bench.dump().c_str()) != 0) return;
  KAVRIX_ReloadDeviceLinks();
  const std::uint32_t mask = GetDevices();
  for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
    if (!(mask & (1u << i))) continue;
    std::uint32_t pid = 0, dio = 0, blocks = 0;
    if (QueryDeviceInfo(i, &pid, nullptr, nullptr, &dio, &blocks) != 0) continue;
    // The bench's order is the sim ids' order.
    int simId = -1;
    for (std::size_t k = 0; k < pids.size(); ++k)
      if (pids[k] == pid) simId = static_cast<int>(k);
    const std::string features = Features(Json::parse(SimState(simId), nullptr, false));
    Record r = {Text("product_id", HexText(pid, 4))};
    for (auto& f : DeviceFeatures(i, pid, dio, blocks, simId)) r.push_back(std::move(f));
    r.push_back(Text("features", features));
    records.push_back(std::move(r));
  }
}

int Models(Format format) {
  std::vector<Record> records;
  std::vector<std::uint32_t> batch;
  for (const auto& [first, last] : kCandidates)
    for (std::uint32_t pid = first; pid <= last; ++pid) {
      batch.push_back(pid);
      if (batch.size() == kBatch) Probe(batch, records), batch.clear();
    }
  if (!batch.empty()) Probe(batch, records);
  // What every device answers (the generic part of the firmware) is no feature of a
  // product; a product ID with nothing more is not one the simulator knows.
  std::vector<std::string> common;
  for (const char* key : kFeatureKeys)
    if (std::all_of(records.begin(), records.end(), [&](const Record& r) { return HasWord(r.back().value, key); }))
      common.push_back(key);
  std::vector<Record> known;
  for (auto& r : records) {
    std::string own;
    for (const char* key : kFeatureKeys)
      if (HasWord(r.back().value, key) && std::find(common.begin(), common.end(), key) == common.end())
        own += (own.empty() ? "" : " ") + std::string(key);
    r.back().value = own;
    if (!own.empty() || r[1].value != "0" || r[2].value != "0") known.push_back(std::move(r));
  }
  records = std::move(known);
  // A run on a bench (a script's line) gets its bench back.
  if (!BenchText().empty()) {
    kavrix_sim_load_bench(BenchText().c_str());
    KAVRIX_ReloadDeviceLinks();
  }
  if (format != Format::Text) {
    PrintRecords(std::cout, format, records, false);
  } else {
    std::cout << "| product ID | digital lines | counters | analog in | analog out | simulated firmware |\n"
              << "|---|---|---|---|---|---|\n";
    for (const auto& r : records)
      std::cout << "| " << r[0].value << " | " << r[1].value << " | " << r[2].value << " x 3 | " << r[4].value << " | "
                << r[5].value << " | " << r[6].value << " |\n";
  }
  return records.empty() ? kExitNothing : kExitOk;
}

}  // namespace

void AddSimCommands(CLI::App& app, Registry& r) {
  auto* sim = app.add_subcommand("sim", "The device simulator");
  sim->require_subcommand(1);
  auto* models = sim->add_subcommand(
      "models", "The product IDs the simulator knows, with their lines, counters, analog channels and features "
                "(a Markdown table, or --format csv|json)");
  auto format = std::make_shared<Format>(Format::Text);
  AddFormatOption(models, format);
  r.Add(models, [format] { return Models(*format); }, Registry::Needs::Nothing);
}

}  // namespace kavrix::cli
