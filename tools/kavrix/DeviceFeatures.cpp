#include "DeviceFeatures.h"

#include <nlohmann/json.hpp>

#include "AnalogChannels.h"
#include "SimDevices.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

// Analog inputs: none without an A/D block; else the product's multiplexer.
std::uint32_t AnalogInputs(std::uint32_t index, std::uint32_t pid) {
  std::uint8_t block[64] = {};
  std::uint32_t size = sizeof block;
  if (ADC_GetConfig(index, block, &size) != 0 || size == 0) return 0;
  return MultiplexerOf(pid).channels;
}

}  // namespace

Record DeviceFeatures(std::uint32_t index, std::uint32_t pid, std::uint32_t dioBytes, std::uint32_t blocks, int simId) {
  Field outputs = Null("analog_outputs");
  if (simId >= 0) {
    // The simulator shows the outputs it has; for a real device the tool cannot tell.
    const auto state = nlohmann::json::parse(SimState(simId), nullptr, false);
    const bool has = state.is_object() && state.contains("analog_out") && state["analog_out"].contains("channels");
    outputs = Number("analog_outputs", has ? state["analog_out"]["channels"].size() : 0);
  }
  return {Number("digital_lines", std::uint64_t{dioBytes} * 8), Number("counter_blocks", blocks),
          Number("counters", std::uint64_t{blocks} * 3), Number("analog_inputs", AnalogInputs(index, pid)), outputs};
}

}  // namespace kavrix::cli
