#include "platform/sim/SimActivation.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sim/SimDeviceStack.h"
#include "platform/sim/SimHost.h"
#include "sim/Bench.h"
#include "sim/Simulator.h"

namespace kavrix::platform {
namespace {
std::atomic<bool> g_simActive{false};

// KAVRIX_BACKEND=native keeps the native backend whatever else is asked: the simulator
// still loads and runs benches, but the library reaches devices only through the
// native backend (a stand-in for the system's USB library serving the simulator's
// devices is how the native backend itself is tested).
bool NativeForced() {
  const char* backend = std::getenv("KAVRIX_BACKEND");
  return backend && std::string(backend) == "native";
}

void LoadBenchFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    if (!in) throw std::invalid_argument("cannot read");
    sim::Simulator::Instance().LoadBench(sim::ParseBench(text.str()));
  } catch (const std::exception&) {
    // The library keeps no log and prints nothing; the bench stays empty, and the
    // simulator's own tools (kavrix --bench) report the reason.
  }
}
}  // namespace

void ActivateSimHost() {
  if (NativeForced()) return;
  bool expected = false;
  if (g_simActive.compare_exchange_strong(expected, true)) SetHost(std::make_shared<SimHost>());
}

void ReleaseBackends() {
  // The simulated host holds the devices it opened: it goes first.
  ReleaseHosts();
  ReleaseSimDeviceStack();
  sim::Simulator::Release();
  g_simActive = false;
}

// A bench file that cannot be read leaves the simulator with no devices.
void SelectBackend() {
  const char* bench = std::getenv("KAVRIX_SIM_BENCH");
  const char* backend = std::getenv("KAVRIX_BACKEND");
  if (bench && *bench) {
    LoadBenchFile(bench);
  } else if (backend && std::string(backend) == "sim") {
    sim::Simulator::Instance().LoadBench(sim::ParseBench(sim::DefaultBenchText()));
  } else {
    SetHost(NativeBackend());
    return;
  }
  if (NativeForced()) SetHost(NativeBackend());
  else ActivateSimHost();
}

}  // namespace kavrix::platform
