// Simulated firmware of the nonvolatile features: the EEPROM areas the library reads
// (shown in the device state), the 2 MiB NOR flash, the power-on defaults table and
// the global tick rate.
#pragma once

#include "sim/Device.h"
#include "sim/Model.h"

namespace kavrix::sim {

// The EEPROM itself is the base device's (request 0xA2); this model shows the areas
// the library gives a meaning to.
class EepromAreas final : public Model {
 public:
  static constexpr std::uint16_t kCustomBase = 0x1E00;
  static constexpr std::uint16_t kCalRefAddress = 0x1DF2;
  static constexpr std::uint16_t kRangeLimitAddress = 0x1D00;
  static constexpr std::size_t kRangeLimitSize = 33;
  void State(const Device& dev, Json& state) const override;
};

// 32 sectors of 64 KiB, read and programmed by word address (request 0xB5), erased by
// sector (0xFC). Programming can only clear bits, as NOR flash does.
class Flash final : public Model {
 public:
  static constexpr std::size_t kSize = 0x200000;
  static constexpr std::size_t kSectorSize = 0x10000;
  Handled Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;
  // Survives a restart of the microcontroller.
  void CopyFrom(const Flash& other) { image_ = other.image_; }

 private:
  Bytes image_;  // allocated, erased, on first use
};

// Request 0x3C: the defaults commands 16, 17, 32, 34 and the tick rate 0x8001.
class Defaults final : public Model {
 public:
  // The firmware refuses to change its stored defaults unless the request's value holds
  // this number. The library sends the same (a setting of its own, kept in step).
  static constexpr std::uint16_t kGuard = 0xA55A;
  static constexpr std::size_t kTableSize = 1024;

  Defaults();
  Handled Control(Device& dev, const Setup& s, std::span<const std::uint8_t> data, Bytes& reply) override;
  void State(const Device& dev, Json& state) const override;
  // The tick-rate divisor of the 12 MHz clock (0xFFFF until the host sets one).
  std::uint16_t TickDivisor() const { return tickDivisor_; }
  void CopyFrom(const Defaults& other) {
    table_ = other.table_;
    saves_ = other.saves_;
    restores_ = other.restores_;
  }

 private:
  Bytes table_;
  std::uint32_t saves_ = 0;
  std::uint32_t restores_ = 0;
  std::uint32_t refused_ = 0;
  std::uint16_t tickDivisor_ = 0xFFFF;
  bool tickSet_ = false;
};

}  // namespace kavrix::sim
