// Simulated firmware of this family: immediate D/A outputs, board range, calibration
// requests, and the three kinds of D/A waveform stream.
#include <stdexcept>

#include "sim/Model.h"
#include "sim/analog_out/DacModel.h"
#include "sim/analog_out/DacStreamModel.h"

namespace kavrix::sim {

namespace {
// The bench's "analog_out" settings, checked against the product.
DacBench BenchOf(const DeviceSpec& desc, const DacProduct& product) {
  return ParseDacBench(desc.models.contains("analog_out") ? desc.models.at("analog_out") : Json(), desc.pid, product);
}
}  // namespace

std::vector<ModelFactory> AnalogOutModels() {
  return {
      {{"analog_out"},
       [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
         const auto product = DacProductOf(desc.pid);
         if (!product) {
           if (desc.models.contains("analog_out"))
             throw std::invalid_argument("analog_out: the device " + HexWord(desc.pid, 4) + " has no analog output");
           return nullptr;
         }
         return std::make_unique<DacModel>(*product, BenchOf(desc, *product));
       }},
      {{},
       [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
         const auto product = DacProductOf(desc.pid);
         if (!product || product->stream == DacProduct::Stream::None) return nullptr;
         return std::make_unique<DacStreamModel>(*product, BenchOf(desc, *product));
       }},
  };
}

}  // namespace kavrix::sim
