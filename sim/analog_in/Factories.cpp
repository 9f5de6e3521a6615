// Simulated firmware of this family: A/D converter: configuration block, scans, bulk acquisition.
#include "sim/Model.h"

namespace kavrix::sim {

std::vector<ModelFactory> AnalogInModels() { return {}; }

}  // namespace kavrix::sim
