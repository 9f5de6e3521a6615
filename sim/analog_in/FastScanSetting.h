// The converter's fast-scan setting (request 0xD4, value 0x1E): on for the library's
// counter-edge fast scans, off at their reset. While it is on, a counter edge that
// reaches the converter before the host has armed the scan is held and starts the next
// armed scan: the host arms from its acquisition thread while it makes the edge from
// its own, so the edge may come first.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "sim/Model.h"

namespace kavrix::sim {

class FastScanSetting {
 public:
  Handled Control(const Setup& s, std::span<const std::uint8_t> data);
  // A counter edge no armed scan took.
  void EdgeWhileIdle() {
    if (on_) ++held_;
  }
  // The held edges, handed to a scan being armed.
  std::uint64_t TakeHeld() { return std::exchange(held_, 0); }
  void State(Json& analogIn) const;

 private:
  bool on_ = false;
  std::uint64_t held_ = 0;
};

}  // namespace kavrix::sim
