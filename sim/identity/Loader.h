// The microcontroller's built-in loader: request 0xA0 writes into its 64 KiB memory;
// the CPU control register at 0xE600 holds the CPU in reset (1) or lets it run (0).
// Every device of the family has it. A device waiting for firmware that is started
// with a loaded image re-enumerates as the loaded device (product ID bit 15 set); a
// device with firmware that is restarted re-enumerates as itself.
#pragma once

#include <vector>

#include "sim/Device.h"
#include "sim/Model.h"

namespace kavrix::sim {

class Loader final : public Model {
 public:
  static constexpr std::uint16_t kCPUCS = 0xE600;
  Handled Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;

 private:
  void Start(Device& dev);

  Bytes ram_ = Bytes(0x10000, 0);
  std::vector<bool> written_ = std::vector<bool>(0x10000, false);
  std::size_t loaded_ = 0;  // bytes written by the loader
  bool held_ = false;       // CPU held in reset
  std::uint32_t starts_ = 0;
};

}  // namespace kavrix::sim
