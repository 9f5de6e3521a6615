// Library failures in plain words. The words say what a user can do about the failure; the
// function and the code stay in the line, for a search and for a bug report.
#include <iostream>
#include <optional>

#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {
namespace {

std::optional<std::uint32_t> g_device;  // the index the command named (a slot, not first/only)

// "0 to 3", "0, 2 and 5", or "no device".
std::string Occupied() {
  const std::uint32_t mask = GetDevices();
  std::vector<std::uint32_t> slots;
  for (std::uint32_t i = 0; i < MAX_DEVICES; ++i)
    if (mask & (1u << i)) slots.push_back(i);
  if (slots.empty()) return "no device";
  if (slots.back() - slots.front() + 1 == slots.size())
    return slots.size() == 1 ? std::to_string(slots[0]) : std::to_string(slots.front()) + " to " + std::to_string(slots.back());
  std::string text;
  for (std::size_t k = 0; k < slots.size(); ++k)
    text += (k == 0 ? "" : k + 1 == slots.size() ? " and " : ", ") + std::to_string(slots[k]);
  return text;
}

// The part of a device that the function `what` needs, from its family's prefix.
std::string Feature(const std::string& what) {
  static const std::pair<const char*, const char*> kFeatures[] = {
      {"DIO_Stream", "digital stream"}, {"DIO_", "digital port"},  {"QueryDeviceInfo: 0 digital", "digital port"},
      {"DACSetBoardRange", "selectable output range"}, {"DACSetChannelCal", "output calibration tables"},
      {"DACOutput", "analog output stream"},
      {"CTR_", "counter"},              {"ADC_", "analog input"},  {"WDG_", "watchdog"},
      {"DAC", "analog output"},
      {"CustomEEPROM", "custom EEPROM"}, {"KAVRIX_Flash", "flash"},
  };
  for (const auto& [prefix, feature] : kFeatures)
    if (what.rfind(prefix, 0) == 0) return feature;
  return "";
}

// What the values of `what` address: the channel of a D/A call, the counter of a counter
// call, and so on.
std::string Place(const std::string& what) {
  static const std::pair<const char*, const char*> kPlaces[] = {
      {"DACDirect", "output channel"},      {"DACSetChannelCal", "output channel"},
      {"DACOutput", "output stream setting"}, {"ADC_SetScanLimits", "channels"},
      {"ADC_Range1", "range group"},          {"ADC_", "analog input setting"},
      {"CTR_StartOutputFreq", "counter block"}, {"CTR_", "counter"},
      {"DIO_Read1", "bit"},                   {"DIO_Write1", "bit"},
      {"DIO_Read8", "byte"},                  {"DIO_Write8", "byte"},
      {"DIO_", "port setting"},               {"WDG_", "watchdog setting"},
      {"CustomEEPROM", "EEPROM address"},     {"KAVRIX_Flash", "flash address"},
  };
  for (const auto& [prefix, place] : kPlaces)
    if (what.rfind(prefix, 0) == 0) return place;
  return "value";
}

// Whether `what` reads or writes a file named on the command line.
bool File(const std::string& what) {
  return what.rfind("ADC_SetCal", 0) == 0 || what == "DACSetChannelCal";
}

constexpr const char* kWatchdogWords =
    "the watchdog needs the device's firmware 2.0 features, which this device does not offer on its driver";

std::string Device() { return g_device ? "device " + std::to_string(*g_device) : "the device"; }

// Plain words for `code` from `what`, or "" when there are none better than the code.
std::string Words(const std::string& what, std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      // The same code also means a missing file (calibration tables): only an empty slot gets these words.
      if (g_device && !(GetDevices() & (1u << *g_device)))
        return "no device at index " + std::to_string(*g_device) + " \u2014 `kavrix list` shows " + Occupied();
      return File(what) ? "the file named does not exist" : "";
    case 3:  // ERROR_PATH_NOT_FOUND
      return File(what) ? "a folder in the file's path does not exist" : "";
    case ERROR_ACCESS_DENIED:
      return File(what) ? "the file cannot be opened: permission denied" : "";
    case ERROR_HANDLE_EOF:
      return File(what) ? "the file ended before a whole table was read" : "";
    case ERROR_INVALID_DATA:
      if (what == "DACSetChannelCal") return "a line of the table file is not a number";
      return "";
    case ERROR_MOD_NOT_FOUND:
      if (what.rfind("ADC_SetCal", 0) == 0)
        return "a name starting with ':' is one of :AUTO:, :NORM:, :1TO1: and :NONE: (as written, in capitals)";
      return "";
    case ERROR_BAD_TOKEN_TYPE: {
      const std::string feature = Feature(what);
      return feature.empty() ? Device() + " does not have what " + what + " needs" : Device() + " has no " + feature;
    }
    case ERROR_INVALID_HANDLE:
      if (Feature(what) == "watchdog") return kWatchdogWords;
      return Device() + " does not offer " + what + " on its driver";
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return Device() + " was unplugged or stopped answering";
    case ERROR_TIMEOUT:
      return Device() + " did not answer in time";
    case ERROR_NOT_SUPPORTED:
      if (Feature(what) == "watchdog") return kWatchdogWords;
      return Device() + " does not support " + what;
    case ERROR_INVALID_ADDRESS:
      return "the " + Place(what) + " is past what " + Device() + " has";
    case ERROR_INVALID_PARAMETER:
      if (what == "DACOutputOpen") return Device() + " cannot run its output clock at that rate";
      return Device() + " refused the " + Place(what) + " given";
    case ERROR_TOO_MANY_OPEN_FILES:
      return Device() + " is busy with a running acquisition or stream; end it first";
    case ERROR_SEM_TIMEOUT:
      return "no data came from " + Device() + " in time";
    case ERROR_BUFFER_OVERFLOW:
      return "the ring overflowed: the reader fell a whole ring behind " + Device();
    case ERROR_SEEK:
      return "the " + Place(what) + " is past the end of what " + Device() + " has";
    case ERROR_BAD_LENGTH: {
      const std::string feature = Feature(what);
      return feature.empty() ? "the length given is wrong for " + what
                             : "the bytes given run past the end of " + Device() + "'s " + feature;
    }
    case ERROR_INVALID_USER_BUFFER:
      return "the buffer is too small for " + what;
    default:
      return "";
  }
}

}  // namespace

void NoteDevice(std::uint32_t index) {
  if (index < MAX_DEVICES) g_device = index;
  else g_device.reset();
}

int Fail(const std::string& what, std::uint32_t code) {
  const std::string name = ErrorName(code);
  const std::string words = Words(what, code);
  if (words.empty()) {
    std::cerr << "kavrix: " << what << " failed: error " << code;
    if (!name.empty()) std::cerr << " (" << name << ")";
    std::cerr << "\n";
  } else {
    std::cerr << "kavrix: " << words << " (error " << code << (name.empty() ? "" : ", " + name) << ", from " << what << ")\n";
  }
  return kExitFailure;
}

}  // namespace kavrix::cli
