// Simulated firmware of this family: EEPROM areas, flash, defaults table, tick rate, firmware loader.
#include "sim/Model.h"

namespace kavrix::sim {

std::vector<ModelFactory> IdentityModels() { return {}; }

}  // namespace kavrix::sim
