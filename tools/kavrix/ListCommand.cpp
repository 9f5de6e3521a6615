// kavrix list: the occupied slots and, on the simulator, the devices waiting for firmware
// and which bench entry became which slot.
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "Cli.h"
#include "DeviceFeatures.h"
#include "Format.h"
#include "SimDevices.h"
#include "kavrix/kavrix.h"
#include "UsbStatus.h"

namespace kavrix::cli {

namespace {

using Json = nlohmann::json;

// The bench's device entries in file order (a sim id is its entry's position).
Json BenchEntries() {
  // Off the simulator, or without bench text, the list is empty. The parse allows comments, and a
  // parse error or a missing "devices" key also gives an empty list, so the slots are still
  // listed, only without bench details.
  if (!OnSimulator() || BenchText().empty()) return Json::array();
  try {
    const Json bench = Json::parse(BenchText(), nullptr, true, true);
    return bench.contains("devices") ? bench["devices"] : Json::array();
  } catch (const Json::exception&) {
    return Json::array();
  }
}

std::string EntryText(const Json& entry, const char* key, const std::string& otherwise = "") {
  // The fallback is returned unless the entry is an object holding a string under `key`.
  return entry.is_object() && entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : otherwise;
}

// One occupied slot; `used` marks the bench entry that serves it.
Record SlotRecord(std::uint32_t index, const Json& entries, std::vector<bool>& used) {
  std::uint32_t pid = 0, dio = 0, blocks = 0, nameSize = 255;
  char name[256] = {};
  if (std::uint32_t e = QueryDeviceInfo(index, &pid, &nameSize, name, &dio, &blocks)) {
    Fail("QueryDeviceInfo", e);
    // The empty record tells the caller to stop; Fail has already printed the error.
    return {};
  }
  std::uint64_t serial = 0;
  const bool hasSerial = GetDeviceSerialNumber(index, &serial) == 0;
  const int simId = OnSimulator() ? SimIdOf(index) : -1;
  // A sim id outside the bench entries gives a null entry, so driver and bench_entry become null.
  const Json entry = simId >= 0 && static_cast<std::size_t>(simId) < entries.size() ? entries[simId] : Json();
  // Marking the entry used keeps it from being listed again as a device waiting for firmware.
  if (simId >= 0 && static_cast<std::size_t>(simId) < used.size()) used[simId] = true;
  Record r = {Number("index", index), Text("product_id", HexText(pid, 4)), Text("name", nameSize ? name : ""),
              hasSerial ? Text("serial", HexText(serial, 16)) : Null("serial"),
              entry.is_object() ? Text("driver", EntryText(entry, "driver", "winusb")) : Null("driver")};
  // WaitingRecord lists the same keys in this order with nulls. Its csv rows line up with a slot's
  // only while DeviceFeatures yields digital_lines, counter_blocks, counters, analog_inputs and
  // analog_outputs, in that order.
  for (auto& f : DeviceFeatures(index, pid, dio, blocks, simId)) r.push_back(std::move(f));
  r.push_back(Flag("simulated", OnSimulator()));
  r.push_back(Flag("waiting_for_firmware", false));
  r.push_back(entry.is_object() ? Text("bench_entry", EntryText(entry, "id", std::to_string(simId))) : Null("bench_entry"));
  return r;
}

// A bench entry waiting for its firmware: no slot until the firmware is loaded.
Record WaitingRecord(const Json& entry, std::size_t position) {
  const std::string pid = EntryText(entry, "pid");
  // Without a slot there is no index, serial or port counts; the driver reads "firmware".
  return {Null("index"),
          Text("product_id", pid),
          Text("name", EntryText(entry, "name")),
          Null("serial"),
          Text("driver", "firmware"),
          Null("digital_lines"),
          Null("counter_blocks"),
          Null("counters"),
          Null("analog_inputs"),
          Null("analog_outputs"),
          Flag("simulated", true),
          Flag("waiting_for_firmware", true),
          Text("bench_entry", EntryText(entry, "id", std::to_string(position)))};
}

// A missing key gives an empty static string, so the returned reference stays valid even when the
// record has no such field.
const std::string& Value(const Record& r, const char* key) {
  for (const auto& f : r)
    if (f.key == key) return f.value;
  static const std::string none;
  return none;
}

void PrintText(const std::vector<Record>& records) {
  for (const auto& r : records) {
    // Fields hold their printed text, so flags and nulls are tested against "true" and "null".
    const bool waiting = Value(r, "waiting_for_firmware") == "true";
    const std::string& name = Value(r, "name");
    if (waiting) {
      // The waiting line shows the upload command to run, filled in with the entry's product ID.
      std::cout << "-  " << Value(r, "product_id") << "  " << (name.empty() ? "(no name)" : name)
                << "  waiting for firmware (firmware upload " << Value(r, "product_id") << "=FILE.hex)";
    } else {
      const std::string& serial = Value(r, "serial");
      std::cout << Value(r, "index") << "  " << Value(r, "product_id") << "  " << (name.empty() ? "(no name)" : name)
                << "  digital lines: " << Value(r, "digital_lines") << "  counters: " << Value(r, "counter_blocks")
                << " x 3  analog in: " << Value(r, "analog_inputs");
      if (Value(r, "analog_outputs") != "null") std::cout << "  analog out: " << Value(r, "analog_outputs");
      std::cout << "  serial: " << (serial == "null" ? "none" : serial);
      if (Value(r, "driver") != "null") std::cout << "  driver: " << Value(r, "driver");
    }
    if (Value(r, "simulated") == "true") std::cout << "  (simulated)";
    if (Value(r, "bench_entry") != "null") std::cout << "  bench entry: " << Value(r, "bench_entry");
    std::cout << "\n";
  }
}

}  // namespace

void AddListCommands(CLI::App& app, Registry& r) {
  auto* sub = app.add_subcommand(
      "list", "List the devices: index, product ID, name, lines, counters, analog channels, serial number, driver");
  auto format = std::make_shared<Format>(Format::Text);
  AddFormatOption(sub, format);
  r.Add(sub, [format] {
    // Bit i of the mask marks slot i as occupied: 0b101 means slots 0 and 2.
    const std::uint32_t mask = GetDevices();
    // Why the real-device backend finds nothing (Linux: no vendor ID configured...).
    if (const char* note = UsbStatusNote(); *note) std::cout << note << "\n";
    const Json entries = BenchEntries();
    std::vector<bool> used(entries.size(), false);
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
      if (!(mask & (1u << i))) continue;
      records.push_back(SlotRecord(i, entries, used));
      // One slot that cannot be queried ends the whole list with kExitFailure before anything is
      // printed.
      if (records.back().empty()) return kExitFailure;
    }
    // Only bench entries that no slot used and whose driver is "firmware" become waiting rows.
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (!used[k] && EntryText(entries[k], "driver") == "firmware") records.push_back(WaitingRecord(entries[k], k));
    if (*format != Format::Text) PrintRecords(std::cout, *format, records, false);
    else if (records.empty()) std::cout << "no devices\n";
    else PrintText(records);
    // With no occupied slot the exit code is kExitNothing, even when waiting devices were printed.
    return mask == 0 ? kExitNothing : kExitOk;
  });
}

}  // namespace kavrix::cli
