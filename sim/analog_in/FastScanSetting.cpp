/*
 * Handles the write of the fast-scan setting and reports the setting in the device state.
 */
#include "sim/analog_in/FastScanSetting.h"

namespace kavrix::sim {

namespace {
constexpr std::uint8_t kSetting = 0xD4;
constexpr std::uint16_t kFastScan = 0x1E;
}  // namespace

Handled FastScanSetting::Control(const Setup& s, std::span<const std::uint8_t> data) {
  if (s.request != kSetting || s.In()) return Handled::No;
  // Only value 0x1E with one data byte of 0 or 1 is accepted; any other write of 0xD4 stalls.
  if (s.value != kFastScan || data.size() != 1 || data[0] > 1) return Handled::Stall;
  on_ = data[0] == 1;
  // Setting it, on or off, drops any edges held so far.
  held_ = 0;
  return Handled::Yes;
}

void FastScanSetting::State(Json& analogIn) const { analogIn["fast_scan"] = on_; }

}  // namespace kavrix::sim
