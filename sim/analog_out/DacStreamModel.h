// D/A waveform streams of the three kinds: frames with their own flag bits on pipe 0x02
// (set up with 0xB0 / 0xB1, clocked by 12 MHz / the 0xB2 divisor once started, held by
// the interlock until an external trigger edge), words on pipe 0x06 at the device tick
// rate (opened with 0xC7), and words on the digital stream at its write clock (0xBD).
// Each plays through a WavePlayer whose record the state shows.
#pragma once

#include <mutex>
#include <optional>

#include "sim/Model.h"
#include "sim/analog_out/DacBench.h"
#include "sim/analog_out/WavePlayer.h"

namespace kavrix::sim {

class DacStreamModel : public Model {
 public:
  DacStreamModel(DacProduct product, DacBench bench);

  Handled Control(Device& dev, const Setup& setup, std::span<const std::uint8_t> data, Bytes& reply) override;
  bool Bulk(Device& dev, std::uint8_t pipe, std::span<std::uint8_t> buffer, bool out, Outcome& outcome) override;
  void State(const Device& dev, Json& state) const override;
  void ExternalTrigger(Device& dev, std::uint32_t edges) override;

 private:
  Handled QueuedControl(const Setup& s);
  // Observes the digital stream's requests; the digital-stream model answers them.
  void DigitalControl(const Setup& s, std::span<const std::uint8_t> data);
  // Waits (the device lock held in `lock`, let go while waiting) until the FIFO has room
  // for `need` words and sets `room` and the time it was found at; or the failure of a transfer that found the device
  // gone or the room not growing for the pipe's time limit.
  std::optional<Outcome> AwaitRoom(Device& dev, std::unique_lock<std::mutex>& lock, std::size_t need,
                                   std::size_t& room, WavePlayer::Clock::time_point& now);
  // Waits for room in the FIFO (the device takes no more until it has played some),
  // then takes the words.
  Outcome Write(Device& dev, std::span<const std::uint8_t> bytes);
  double TickHz(const Device& dev) const;

  const DacProduct product_;
  const DacBench bench_;
  // Guarded by the device lock; the state reads the player's position as of now.
  mutable WavePlayer player_;
  bool open_ = false;  // a stream of this model's kind is set up
  bool interlock_ = false;
  std::uint16_t divisor_ = 0;
  std::uint32_t setups_ = 0;
  std::uint32_t starts_ = 0;
};

}  // namespace kavrix::sim
