// The counter firmware: blocks of 8254 chips behind the counter requests (0x20 to
// 0x26), and the clock that counter 2 of block 0 gives the A/D converter.
#pragma once

#include <mutex>
#include <vector>

#include "sim/CounterClock.h"
#include "sim/Model.h"
#include "sim/digital/Chip8254.h"
#include "sim/digital/DigitalShape.h"

namespace kavrix::sim {

class CounterModel : public Model, public CounterClock {
 public:
  explicit CounterModel(const DigitalShape& shape);
  // Bench "counter_gates": [{"block": 0, "counter": 1, "low_after": 500}, ...].
  void ApplyGateScript(const Json& gates);

  Handled Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;
  double Counter2OutputHz() const override;

 private:
  static double Now();
  static void TellRisingEdge(Device& dev, bool wasLow, const Chip8254& chip, double now);
  Handled ReadCounters(std::uint32_t extra, Bytes& reply);

  // Own lock: the A/D model asks for the clock from its own threads.
  mutable std::mutex m_;
  DigitalShape shape_;
  std::vector<Chip8254> blocks_;
  bool gateSet_ = false;
  std::uint16_t gate_ = 0;
};

}  // namespace kavrix::sim
