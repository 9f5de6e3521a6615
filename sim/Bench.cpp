/*
 * Reads bench descriptions, given as JSON text that may hold comments, into a Bench and its
 * DeviceSpecs, and rejects any key it does not know. ParseBench accepts only the keys winusb and
 * devices, and passes each device object to ParseDevice. ParseDevice checks the fixed keys and
 * stores reenumerate, plus any key a model factory claims, unparsed in the spec's models map.
 * Every error is a std::invalid_argument that names the key concerned.
 */
#include "sim/Bench.h"

#include <stdexcept>

#include "sim/Model.h"

namespace kavrix::sim {

namespace {

// A key counts as a model key when any registered factory lists it, so the accepted keys follow
// the factory table.
bool IsModelKey(const std::string& key) {
  for (const auto& f : ModelFactories())
    for (const auto& k : f.keys)
      if (k == key) return true;
  return false;
}

Driver ParseDriver(const Json& j) {
  if (!j.is_string()) throw std::invalid_argument("driver: expected a string");
  const auto s = j.get<std::string>();
  if (s == "winusb") return Driver::WinUsb;
  if (s == "legacy") return Driver::Legacy;
  if (s == "legacy3") return Driver::Legacy3;
  if (s == "firmware") return Driver::Firmware;
  throw std::invalid_argument("driver: unknown driver \"" + s + "\" (winusb, legacy, legacy3, firmware)");
}

std::string ExpectString(const Json& j, const std::string& what) {
  if (!j.is_string()) throw std::invalid_argument(what + ": expected a string");
  return j.get<std::string>();
}

bool ExpectBool(const Json& j, const std::string& what) {
  if (!j.is_boolean()) throw std::invalid_argument(what + ": expected true or false");
  return j.get<bool>();
}

}  // namespace

Json ParseJsonText(const std::string& text) {
  try {
    // The arguments mean no callback, exceptions on, and comments ignored, which is what lets
    // bench text carry // comments like the default one does.
    return Json::parse(text, nullptr, true, true);
  } catch (const Json::exception& e) {
    throw std::invalid_argument(std::string("not valid JSON: ") + e.what());
  }
}

DeviceSpec ParseDevice(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a device must be a JSON object");
  DeviceSpec desc;
  // The whole device object is kept in the spec as it was given.
  desc.source = d;
  // Checked before the loop, since the loop only checks keys that are present.
  if (!d.contains("pid")) throw std::invalid_argument("device: \"pid\" is required");
  for (auto& [key, v] : d.items()) {
    if (key == "id") desc.id = ExpectString(v, "id");
    else if (key == "pid") {
      auto pid = ParseNumber(v, "pid");
      // Values above 16 bits are refused instead of being truncated.
      if (pid > 0xFFFF) throw std::invalid_argument("pid: above 0xFFFF");
      desc.pid = static_cast<std::uint16_t>(pid);
    } else if (key == "driver") desc.driver = ParseDriver(v);
    else if (key == "serial") {
      desc.serial = ParseNumber(v, "serial");
      // serialSet makes the device write the serial into its EEPROM even when the value is zero.
      desc.serialSet = true;
    } else if (key == "name") desc.name = ExpectString(v, "name");
    else if (key == "speed") {
      auto s = ExpectString(v, "speed");
      if (s != "high" && s != "full") throw std::invalid_argument("speed: \"high\" or \"full\"");
      desc.highSpeed = s == "high";
    } else if (key == "firmware20") desc.firmware20 = ExpectBool(v, "firmware20");
    else if (key == "pnp") {
      desc.pnp = ParseHexBytes(ExpectString(v, "pnp"), "pnp");
      // The block is padded with zeros to exactly 15 bytes; for example, 4 given bytes are
      // followed by 11 zeros.
      if (desc.pnp.size() > 15) throw std::invalid_argument("pnp: at most 15 bytes");
      desc.pnp.resize(15, 0);
    } else if (key == "eeprom") {
      if (!v.is_object()) throw std::invalid_argument("eeprom: expected an object of address: hex bytes");
      for (auto& [addr, bytes] : v.items())
        desc.eeprom[static_cast<std::uint32_t>(ParseNumber(Json(addr), "eeprom address"))] =
            ParseHexBytes(ExpectString(bytes, "eeprom " + addr), "eeprom " + addr);
    } else if (key == "reenumerate") {
      // reenumerate is accepted whatever the factories list and is stored with the model keys.
      desc.models[key] = v;
    } else if (IsModelKey(key)) {
      desc.models[key] = v;
    } else {
      throw std::invalid_argument("device: unknown key \"" + key + "\"");
    }
  }
  return desc;
}

Bench ParseBench(const std::string& text) {
  const Json j = ParseJsonText(text);
  if (!j.is_object()) throw std::invalid_argument("a bench must be a JSON object");
  Bench bench;
  for (auto& [key, v] : j.items()) {
    if (key == "winusb") bench.winusb = ExpectBool(v, "winusb");
    else if (key == "devices") {
      if (!v.is_array()) throw std::invalid_argument("devices: expected an array");
      // Devices keep the order they have in the array.
      for (const auto& d : v) bench.devices.push_back(ParseDevice(d));
    } else {
      throw std::invalid_argument("bench: unknown key \"" + key + "\"");
    }
  }
  return bench;
}

const char* DefaultBenchText() {
  // The text holds comments, so it can only be read through ParseJsonText, which ignores them.
  return R"({
  // The simulator's default bench: one device of each main kind, on both driver paths;
  // then a device with flash and one waiting for its firmware (it takes no slot until
  // loaded), after the others so that their slots stay 0 to 3.
  "winusb": true,
  "devices": [
    { "id": "dio0", "pid": "0x8001", "driver": "legacy", "serial": "0x00000000DEADBEEF",
      "name": "DIO-32 counter simulated", "speed": "high", "firmware20": true },
    { "id": "adc0", "pid": "0x8140", "driver": "winusb", "serial": "0x0000000000A0C140",
      "name": "ADC-16 bulk simulated", "speed": "high", "firmware20": true },
    { "id": "dac0", "pid": "0x4002", "driver": "legacy3", "serial": "0x0000000000DA4002",
      "name": "DAC waveform simulated", "speed": "high", "firmware20": true },
    { "id": "stream0", "pid": "0x800F", "driver": "winusb", "serial": "0x000000000051800F",
      "name": "DIO stream simulated", "speed": "high", "firmware20": true },
    { "id": "flash0", "pid": "0x8070", "driver": "winusb", "serial": "0x0000000000F18070",
      "name": "DAC-16 flash simulated", "speed": "high", "firmware20": true },
    { "id": "loader0", "pid": "0x0040", "driver": "firmware", "reenumerate": "winusb",
      "name": "ADC-16 waiting for firmware" }
  ]
})";
}

}  // namespace kavrix::sim
