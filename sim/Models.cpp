// The list of device models. A family's simulated firmware joins by adding its factory.
#include "sim/Model.h"

namespace kavrix::sim {

const std::vector<ModelFactory>& ModelFactories() {
  static const std::vector<ModelFactory> factories = {};
  return factories;
}

}  // namespace kavrix::sim
