// Basic vocabulary of the simulated devices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavrix::sim {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A control transfer's setup packet as the device sees it.
struct Setup {
  std::uint8_t type = 0;  // bmRequestType; bit 0x80 = device to host
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  bool In() const { return (type & 0x80) != 0; }
};

// How a device is attached to the host.
enum class Driver { WinUsb, Legacy, Legacy3, Firmware };

// What a bench file says about one device. Keys the base device does not know are
// kept in `models` for the device models that declared them.
struct DeviceSpec {
  std::string id;
  std::uint16_t pid = 0;
  Driver driver = Driver::WinUsb;
  std::uint64_t serial = 0;
  bool serialSet = false;
  std::string name;
  bool highSpeed = true;
  bool firmware20 = true;
  Bytes pnp;  // empty: the device answers 0xFF in byte 0
  std::map<std::uint32_t, Bytes> eeprom;
  Json models = Json::object();
  Json source;  // the device's JSON as given
};

// Outcome of a transfer: ok, or the Windows error the host reports.
struct Outcome {
  bool ok = true;
  std::uint32_t error = 0;
  std::uint32_t transferred = 0;
  static Outcome Done(std::uint32_t n) { return {true, 0, n}; }
  static Outcome Fail(std::uint32_t e) { return {false, e, 0}; }
};

std::string Hex(const std::uint8_t* p, std::size_t n);
std::string HexWord(std::uint32_t v, int digits);
// Parses "0x1E00" / "7680" / 7680; throws std::invalid_argument with `what` in the message.
std::uint64_t ParseNumber(const Json& j, const std::string& what);
// Parses "0102A0FF" (spaces allowed); throws std::invalid_argument.
Bytes ParseHexBytes(const std::string& text, const std::string& what);

}  // namespace kavrix::sim
