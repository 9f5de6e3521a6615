/*
 * Decides which USB devices belong to the family from the user's settings and tests devices
 * against them. ReadUsbSelection tries the environment variables first, then each settings file in
 * turn, handing each file's text to ParseUsbConfig, which fills one UsbSelection in place. The
 * search ends at the first source that yields a vendor ID or a problem. Trim, ParseId and
 * ParseIdList are the shared parsers of hexadecimal IDs, and Matches compares product IDs with bit
 * 15 masked off.
 */
#include "platform/libusb/UsbSelection.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kavrix::platform {
namespace {

// Strips spaces, tabs and carriage returns, so lines of a file with CRLF endings parse too; a
// string of only these becomes empty.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A 16-bit hexadecimal ID, with or without 0x.
std::optional<std::uint16_t> ParseId(std::string text) {
  text = Trim(text);
  // The prefix is dropped only when something follows it, so "0x" alone stays two characters and
  // then fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  // At most four digits, so v never exceeds 0xFFFF and the cast below loses nothing; "0x4B58"
  // becomes "4B58" and then 0x4B58.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::uint16_t>(v);
}

// Items are split at commas and then at whitespace, so "0x8001, 0x8002" and "0x8001 0x8002" both
// give two IDs; empty items add nothing, and any bad word fails the whole list.
bool ParseIdList(const std::string& text, std::vector<std::uint16_t>& out) {
  std::string item;
  std::istringstream in(text);
  out.clear();
  while (std::getline(in, item, ',')) {
    std::istringstream words(item);
    for (std::string w; words >> w;) {
      auto id = ParseId(w);
      if (!id) return false;
      out.push_back(*id);
    }
  }
  return true;
}

// False only when the file cannot be opened; a missing file is skipped by the caller.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

// With no vendor ID nothing matches, and an empty product list accepts every product. A configured
// 0x8001 also matches a device reporting 0x0001.
bool UsbSelection::Matches(std::uint16_t vid, std::uint16_t pid) const {
  if (!vendorId || vid != *vendorId) return false;
  if (productIds.empty()) return true;
  for (std::uint16_t p : productIds)
    if ((p & 0x7FFF) == (pid & 0x7FFF)) return true;
  return false;
}

// Lines are counted from 1, blank and comment lines included. An unknown key, or a "vid" line with
// no value, sets the problem and returns before the selection's vendor ID is touched. A later
// "vid" or "pids" line replaces an earlier one, and a bare "pids" gives an empty list, meaning
// every product.
void ParseUsbConfig(const std::string& text, const std::string& source, UsbSelection& selection) {
  std::istringstream in(text);
  std::optional<std::uint16_t> vid;
  std::vector<std::uint16_t> pids;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    bool ok = false;
    if (key == "vid") ok = (vid = ParseId(value)).has_value();
    else if (key == "pids") ok = ParseIdList(value, pids);
    if (!ok) {
      selection.problem = source + " line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return;
    }
  }
  // A file without a vendor ID leaves the selection untouched, so its product IDs are dropped and
  // the search goes on.
  if (!vid) return;
  selection.vendorId = vid;
  selection.productIds = pids;
  selection.source = source;
}

UsbSelection ReadUsbSelection() {
  UsbSelection s;
  // An empty KAVRIX_USB_VID counts as unset, so the files are read instead.
  if (const char* vid = std::getenv("KAVRIX_USB_VID"); vid && *vid) {
    s.vendorId = ParseId(vid);
    const char* pids = std::getenv("KAVRIX_USB_PIDS");
    // With KAVRIX_USB_PIDS unset the list stays empty, so every product of the vendor matches.
    if (!s.vendorId || (pids && !ParseIdList(pids, s.productIds))) {
      s.vendorId.reset();
      s.productIds.clear();
      s.problem = "KAVRIX_USB_VID/KAVRIX_USB_PIDS: not hexadecimal 16-bit IDs";
      return s;
    }
    s.source = "KAVRIX_USB_VID";
    return s;
  }
  std::vector<std::string> files;
  // XDG_CONFIG_HOME is preferred, and HOME is used only without it, so at most one user file is
  // read.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) files.push_back(std::string(xdg) + "/kavrix/usb.conf");
  else if (const char* home = std::getenv("HOME"); home && *home) files.push_back(std::string(home) + "/.config/kavrix/usb.conf");
  files.push_back("/etc/kavrix/usb.conf");
  for (const auto& path : files) {
    std::string text;
    if (!ReadFile(path, text)) continue;
    ParseUsbConfig(text, path, s);
    // A bad line also stops the search, so the system file is never consulted behind a broken user
    // file.
    if (s.vendorId || !s.problem.empty()) return s;
  }
  return s;
}

}  // namespace kavrix::platform
