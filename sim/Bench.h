// Bench files: which simulated devices are plugged in, as JSON (comments allowed).
#pragma once

#include <string>
#include <vector>

#include "sim/Types.h"

namespace kavrix::sim {

struct Bench {
  bool winusb = true;
  std::vector<DeviceSpec> devices;
};

// Both throw std::invalid_argument with a message naming what is wrong (an unknown
// key is named; nothing is guessed).
Bench ParseBench(const std::string& text);
DeviceSpec ParseDevice(const Json& device);
Json ParseJsonText(const std::string& text);

// The bench used when none is named: one device of each main kind, on both driver paths.
const char* DefaultBenchText();

}  // namespace kavrix::sim
