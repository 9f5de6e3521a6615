// The optional digital features: the SPI port (a register file per address), the sync
// output, the newer firmware's configuration request (debounce configuration, latch
// divisor, PWM record, automap table) and the watchdog, whose status read also pets it.
#pragma once

#include <map>
#include <optional>

#include "sim/Model.h"
#include "sim/digital/DigitalShape.h"

namespace kavrix::sim {

class FeatureModel : public Model {
 public:
  explicit FeatureModel(const DigitalShape& shape) : shape_(shape) {}

  Handled Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;

 private:
  Handled Spi(const Setup& s, Bytes& reply);
  Handled Configure(const Setup& s, std::span<const std::uint8_t> data);

  struct Sync {
    std::uint8_t divisor, a, b, c;
  };
  struct Watchdog {
    std::uint16_t timeout = 0;
    Bytes config;
    bool configured = false;
    std::uint32_t pets = 0;
  };

  DigitalShape shape_;
  std::map<std::uint8_t, std::map<std::uint8_t, std::uint8_t>> spi_;
  std::optional<Sync> sync_;
  std::optional<Bytes> debounceConfig_;
  std::optional<std::uint8_t> latchDivisor_;
  std::optional<Bytes> pwm_;
  Bytes automap_;
  Watchdog watchdog_;
};

}  // namespace kavrix::sim
