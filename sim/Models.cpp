// The list of device models: each family's simulated firmware contributes its own.
#include "sim/Model.h"

namespace kavrix::sim {

std::vector<ModelFactory> IdentityModels();
std::vector<ModelFactory> DigitalModels();
std::vector<ModelFactory> AnalogInModels();
std::vector<ModelFactory> AnalogOutModels();
std::vector<ModelFactory> StreamModels();

const std::vector<ModelFactory>& ModelFactories() {
  static const std::vector<ModelFactory> factories = [] {
    std::vector<ModelFactory> all;
    // The D/A streams come before the digital stream: on the boards whose outputs it
    // feeds they watch its requests before its model answers them.
    for (auto family : {IdentityModels, DigitalModels, AnalogInModels, AnalogOutModels, StreamModels})
      for (auto& f : family()) all.push_back(std::move(f));
    return all;
  }();
  return factories;
}

}  // namespace kavrix::sim
