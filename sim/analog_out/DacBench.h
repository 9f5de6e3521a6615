// Which products carry D/A outputs, how they stream, and what a bench says about them
// (the device's "analog_out" key).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "sim/Types.h"

namespace kavrix::sim {

struct DacProduct {
  // How waveforms reach the outputs: none, frames queued on pipe 0x02 with their own
  // flag bits, pipe 0x06 at the tick rate, or the digital stream.
  enum class Stream { None, Queued, SlowWave, Digital } stream = Stream::None;
  std::uint32_t channels = 0;
  bool boardRange = false;   // request 0xB7 with a range code
  bool rangeAnswer = false;  // request 0xB7 read back (the digital-stream boards)
  bool channelCal = false;   // request 0xF0
};
std::optional<DacProduct> DacProductOf(std::uint16_t pid);

struct DacBench {
  std::map<std::uint32_t, std::uint32_t> loopback;  // D/A channel -> A/D channel
  Bytes rangeAnswer{0, 0};                          // what 0xB7 reads back
  std::uint32_t fifoWords = 131072;                 // the stream FIFO
  std::uint32_t pipeTimeoutMs = 2000;               // a write that finds no room fails after this
};

// Throws std::invalid_argument naming the bad key.
DacBench ParseDacBench(const Json& j, std::uint16_t pid, const DacProduct& product);

}  // namespace kavrix::sim
