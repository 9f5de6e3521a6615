// Which USB devices belong to the family on a system that does not say so by driver:
// the vendor ID (and, optionally, product IDs) come from the user's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavrix::platform {

struct UsbSelection {
  std::optional<std::uint16_t> vendorId;
  // Empty: every product of the vendor. Compared without bit 15, so a device that still
  // waits for its firmware matches the product ID it will have once loaded.
  std::vector<std::uint16_t> productIds;
  std::string source;  // where the vendor ID came from, or why there is none
  std::string problem;  // a setting that could not be read, in one line; empty when fine

  bool Matches(std::uint16_t vid, std::uint16_t pid) const;
};

// Reads "vid = 0x4B58" and "pids = 0x8001, 0x8002" lines ('#' starts a comment) into
// `selection`; a bad line sets `problem` and the file's vendor ID is not used.
void ParseUsbConfig(const std::string& text, const std::string& source, UsbSelection& selection);

// The settings in force: KAVRIX_USB_VID (and KAVRIX_USB_PIDS) first, then the user's
// file ($XDG_CONFIG_HOME/kavrix/usb.conf, or ~/.config/kavrix/usb.conf), then the
// system's (/etc/kavrix/usb.conf); the first that names a vendor ID wins.
UsbSelection ReadUsbSelection();

}  // namespace kavrix::platform
