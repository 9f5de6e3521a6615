// Simulated firmware of this family: digital streams and FIFO, gates.
#include "sim/Model.h"

namespace kavrix::sim {

std::vector<ModelFactory> StreamModels() { return {}; }

}  // namespace kavrix::sim
