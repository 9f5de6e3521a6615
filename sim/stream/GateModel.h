// Gate waiting on the devices with gate selection: 0x27 arms two gate sources, 0x29 ends
// the wait. Events come from the bench ("gate_events": a rate, or a script of times since
// arming) and are reported as 2 bytes on pipe 0x82 (first gate) or 0x86 (second gate).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/Model.h"

namespace kavrix::sim {

class GateModel : public Model {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GateModel(const Json& config);

  Handled Control(Device& dev, const Setup& setup, std::span<const std::uint8_t> data, Bytes& reply) override;
  bool Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) override;
  void State(const Device& dev, Json& state) const override;

 private:
  struct Event {
    int gate;
    std::chrono::milliseconds at;  // after arming
    std::uint16_t data;
  };
  // The time the next event of `gate` is due, if there is one (device lock held).
  bool NextDue(int gate, Clock::time_point& due, std::uint16_t& data) const;

  double hz_ = 0;  // events per second on each armed gate; the report is the event number
  std::vector<Event> script_;

  // Guarded by the device lock.
  bool armed_ = false;
  std::uint8_t first_ = 0, second_ = 0;
  Clock::time_point armedAt_{};
  std::uint64_t generation_ = 0;  // bumped by every end of waiting
  std::array<std::uint64_t, 2> delivered_{};
  std::uint32_t ends_ = 0;
};

}  // namespace kavrix::sim
