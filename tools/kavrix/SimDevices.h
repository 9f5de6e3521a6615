// What the simulator knows about the devices the tool runs on: which bench entry serves a
// slot, and a simulated device's state. Only for runs on the simulator (OnSimulator()):
// any call of the simulator's API switches the library to it.
#pragma once

#include <cstdint>
#include <string>

namespace kavrix::cli {

// The simulated device (its sim id: the bench entry's position) that serves slot `dev`,
// found by its serial number; -1 when none does.
int SimIdOf(std::uint32_t dev);
// The simulated device's state as JSON text; "" when there is no such device.
std::string SimState(int id);

// The bench the tool loaded (its JSON text), for listings that name bench entries.
void SetBenchText(const std::string& text);
const std::string& BenchText();

}  // namespace kavrix::cli
