// What the A/D converter model needs of the D/A model: the voltage a D/A output wired
// back to an A/D input (the bench's "analog_out" "loopback") puts on that input.
#pragma once

#include <cstdint>
#include <optional>

namespace kavrix::sim {

class AnalogLoopback {
 public:
  virtual ~AnalogLoopback() = default;
  // Volts on A/D input `adChannel` when a D/A output drives it (device lock held).
  virtual std::optional<double> DrivenVolts(std::uint32_t adChannel) const = 0;
};

}  // namespace kavrix::sim
