/*
 * Maps a product id to the D/A outputs it carries and parses the bench's "analog_out" settings for
 * that product. DacProductOf() picks the channel count, the stream kind and the optional requests
 * by id range. ParseDacBench() checks each key against that product, and the loopback key also
 * against the A/D product of the same id. It throws std::invalid_argument for anything it cannot
 * accept.
 */
#include "sim/analog_out/DacBench.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/analog_in/AdcBench.h"

namespace kavrix::sim {

std::optional<DacProduct> DacProductOf(std::uint16_t pid) {
  DacProduct p;
  if (pid == 0x4001 || pid == 0x4002) {
    p.channels = 8, p.stream = DacProduct::Stream::Queued;
  } else if (pid == 0x4003) {
    p.channels = 8;
  } else if (pid >= 0x8140 && pid <= 0x815F) {
    p.channels = 4, p.boardRange = true;  // the bulk A/D boards with outputs
  } else if (pid == 0x8060 || (pid >= 0x8070 && pid <= 0x807F)) {
    static constexpr std::uint32_t kByBits[4] = {16, 12, 8, 4};
    // Bits 1 and 2 of the id pick the count: 0x8070 (and 0x8060) give 16 channels, 0x8072 gives
    // 12, 0x8074 gives 8, 0x8076 gives 4.
    p.channels = kByBits[(pid & 6) >> 1];
    p.stream = DacProduct::Stream::SlowWave, p.boardRange = true, p.channelCal = true;
  } else if ((pid >= 0x800C && pid <= 0x800F) || pid == 0x8068) {
    p.channels = 1, p.stream = DacProduct::Stream::Digital, p.rangeAnswer = true;
  } else {
    return std::nullopt;
  }
  return p;
}

namespace {

bool IsNumberKey(const std::string& k) {
  // Accepts only decimal digit strings of one to five characters, so stoul below cannot throw and
  // the value fits 32 bits.
  return !k.empty() && k.size() < 6 && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::map<std::uint32_t, std::uint32_t> ParseLoopback(const Json& j, std::uint16_t pid, const DacProduct& product) {
  if (!j.is_object()) throw std::invalid_argument("analog_out loopback: expected {\"D/A channel\": A/D channel}");
  const auto adc = AdcProductOf(pid);
  if (!adc) throw std::invalid_argument("analog_out loopback: the device " + HexWord(pid, 4) + " has no analog input");
  // An input number is valid below the larger of the multiplexed and immediate channel counts.
  const std::uint32_t inputs = std::max(adc->muxChannels, adc->immChannels);
  std::map<std::uint32_t, std::uint32_t> out;
  for (const auto& [k, v] : j.items()) {
    if (!IsNumberKey(k)) throw std::invalid_argument("analog_out loopback: \"" + k + "\" is not a D/A channel");
    const auto dac = static_cast<std::uint32_t>(std::stoul(k));
    // With 4 outputs, keys "0" to "3" pass and "4" throws.
    if (dac >= product.channels)
      throw std::invalid_argument("analog_out loopback: D/A channel " + k + " beyond the device's " +
                                  std::to_string(product.channels));
    const auto input = ParseNumber(v, "analog_out loopback " + k);
    if (input >= inputs)
      throw std::invalid_argument("analog_out loopback " + k + ": A/D channel " + std::to_string(input) +
                                  " beyond the device's " + std::to_string(inputs));
    // Several outputs may name the same A/D input; DacModel::DrivenVolts then uses the
    // lowest-numbered one, the first in map order.
    out[dac] = static_cast<std::uint32_t>(input);
  }
  return out;
}

}  // namespace

DacBench ParseDacBench(const Json& j, std::uint16_t pid, const DacProduct& product) {
  DacBench b;
  // A device with no "analog_out" key keeps every default.
  if (j.is_null()) return b;
  if (!j.is_object()) throw std::invalid_argument("analog_out: expected an object");
  for (const auto& [k, v] : j.items()) {
    if (k == "loopback") {
      b.loopback = ParseLoopback(v, pid, product);
    } else if (k == "range_answer") {
      // Only the products that read back a range accept this key.
      if (!product.rangeAnswer) throw std::invalid_argument("analog_out range_answer: the device does not report a range");
      if (!v.is_string()) throw std::invalid_argument("analog_out range_answer: expected two hex bytes");
      b.rangeAnswer = ParseHexBytes(v.get<std::string>(), "analog_out range_answer");
      if (b.rangeAnswer.size() != 2) throw std::invalid_argument("analog_out range_answer: expected two hex bytes");
    } else if (k == "fifo_words") {
      const auto n = ParseNumber(v, "analog_out fifo_words");
      if (n < 4096 || n > (1u << 24)) throw std::invalid_argument("analog_out fifo_words: 4096 to 16777216");
      b.fifoWords = static_cast<std::uint32_t>(n);
    } else if (k == "pipe_timeout_ms") {
      // No range is checked; with 0, a write that finds too little room fails on its first wait.
      b.pipeTimeoutMs = static_cast<std::uint32_t>(ParseNumber(v, "analog_out pipe_timeout_ms"));
    } else {
      throw std::invalid_argument("analog_out: unknown key \"" + k + "\" (loopback, range_answer, fifo_words, pipe_timeout_ms)");
    }
  }
  return b;
}

}  // namespace kavrix::sim
