// The digital port firmware: output data, output mask and tristate mask as the device
// holds them; reads give the outputs on output lines and the bench's input levels
// ("digital_in") on the others. Also the reads built on the port: latched edges
// (0x14), debounced reads (0x15, and 0x18 of the older debounce), and the combined
// D/A and digital write (0x8C).
#pragma once

#include "sim/Model.h"
#include "sim/digital/DigitalShape.h"

namespace kavrix::sim {

class DigitalPortModel : public Model {
 public:
  DigitalPortModel(const DigitalShape& shape, Bytes inputs);

  Handled Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;

  // What a read of the port answers now.
  Bytes Port() const;

 private:
  Handled Write(const Setup& s, std::span<const std::uint8_t> data);
  Handled Configure(const Setup& s, std::span<const std::uint8_t> data);
  Handled ConfigureMasked(std::span<const std::uint8_t> data);
  Handled WriteWithDACs(std::span<const std::uint8_t> data);
  // Runs a change of the port's registers and latches the edges it makes on the lines.
  template <typename F>
  void Change(F&& f);
  bool IsOutput(std::uint32_t line) const;

  DigitalShape shape_;
  std::uint32_t D_, M_, T_;
  Bytes outputs_, outMask_, triMask_, inputs_;
  Bytes rising_, falling_;  // edges latched since the last latch read
  std::uint16_t debounce_ = 0;
  bool debounceSet_ = false;
  std::vector<std::uint16_t> dacCounts_;
};

}  // namespace kavrix::sim
