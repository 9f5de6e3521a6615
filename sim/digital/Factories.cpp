// Simulated firmware of this family: digital port, 8254 counters, SPI and conditioned digital features, watchdog.
#include "sim/Model.h"

namespace kavrix::sim {

std::vector<ModelFactory> DigitalModels() { return {}; }

}  // namespace kavrix::sim
