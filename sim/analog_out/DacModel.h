// The immediate D/A outputs: single (0xB3 with value and index) and multi-direct (0xB3
// with blocks of a channel mask and eight counts) writes, the board range (0xB7), the
// calibration-cleared request (0xF0), and the outputs wired back to A/D inputs.
#pragma once

#include <vector>

#include "sim/AnalogLoopback.h"
#include "sim/Model.h"
#include "sim/analog_out/DacBench.h"

namespace kavrix::sim {

class DacModel : public Model, public AnalogLoopback {
 public:
  DacModel(DacProduct product, DacBench bench);

  Handled Control(Device& dev, const Setup& setup, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;
  std::optional<double> DrivenVolts(std::uint32_t adChannel) const override;

  // The volts of `counts` on an output of board range `range`: bit 0 bipolar, bit 1
  // the 10 V span (0: 0 to 5 V, 1: ±5 V, 2: 0 to 10 V, 3: ±10 V).
  static double Volts(std::uint16_t counts, std::uint16_t range);

 private:
  Handled MultiDirect(std::span<const std::uint8_t> data);

  const DacProduct product_;
  const DacBench bench_;
  std::vector<std::uint16_t> counts_;
  std::uint16_t range_ = 0;
  std::uint32_t rangeAcks_ = 0;  // 0xB7 writes of the boards that report their range
  std::vector<std::uint32_t> calCleared_;
};

}  // namespace kavrix::sim
