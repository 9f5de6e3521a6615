// The digital stream of the streaming devices: open for read (0xBC) or write (0xBB), the
// two oscillator clocks (0xBD), the FIFO clear requests and the stream status (0xB4).
// A read stream produces points from a pattern, paced by the read clock in real time; a
// write stream keeps a count, a checksum and the first points it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/Model.h"

namespace kavrix::sim {

class DioStreamModel : public Model {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFirstPoints = 16;
  static constexpr std::uint32_t kFifoPoints = 0x8000;

  explicit DioStreamModel(const Json& config);

  Handled Control(Device& dev, const Setup& setup, std::span<const std::uint8_t> data, Bytes& reply) override;
  bool Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) override;
  void State(const Device& dev, Json& state) const override;
  void Unplugged() override {}

  // The frequency an oscillator code (most significant byte first) produces.
  static double OscillatorHz(std::uint8_t high, std::uint8_t low);

 private:
  enum class Mode { Closed, Read, Write };
  // Points the read clock has produced since the stream (re)started, less those delivered.
  std::uint64_t Pending(Clock::time_point now) const;
  Outcome Read(Device& dev, std::span<std::uint8_t> buffer);
  void Write(std::span<const std::uint8_t> buffer);

  // Bench settings.
  std::vector<std::uint16_t> pattern_;  // empty: a 16-bit counter
  std::chrono::milliseconds window_{250};

  // Guarded by the device lock.
  Mode mode_ = Mode::Closed;
  double readHz_ = 0.0, writeHz_ = 0.0;
  std::uint8_t clockFlags_ = 0;
  Clock::time_point start_{};
  std::uint64_t delivered_ = 0;
  std::uint64_t written_ = 0;
  std::uint32_t checksum_ = 2166136261u;
  std::vector<std::uint16_t> first_;
  bool overflow_ = false;
  std::vector<std::uint8_t> clears_;
};

}  // namespace kavrix::sim
