/*
 * Loads a bench into the simulator, configures a one-channel A/D on it, and turns recorded
 * latencies into percentile counters. LoadBench wraps the device objects in a bench document,
 * reloads the device links, then turns the transfer log off and clears it. LoadInstantAdc builds
 * on LoadBench. Percentile works on a copy of the recorded values.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>

#include "kavrix/sim.h"

namespace kavrix::bench {

bool LoadBench(benchmark::State& state, const std::string& devices) {
  const std::string text = "{\"winusb\": true, \"devices\": [" + devices + "]}";
  if (kavrix_sim_load_bench(text.c_str()) != 0) {
    state.SkipWithError(kavrix_sim_last_error());
    return false;
  }
  if (KAVRIX_ReloadDeviceLinks() != 0) {
    state.SkipWithError("the bench's devices were not found");
    return false;
  }
  kavrix_sim_log_enable(0);
  kavrix_sim_log_clear();
  return true;
}

bool LoadInstantAdc(benchmark::State& state) {
  if (!LoadBench(state, R"({"pid": "0x8040", "driver": "winusb",
                           "analog_in": {"0": {"sequence": true}, "instant": true}})"))
    return false;
  if (ADC_SetScanLimits(0, 0, 0) || ADC_SetOversample(0, 0) || ADC_ADMode(0, 0x04, 0)) {
    state.SkipWithError("the A/D configuration failed");
    return false;
  }
  return true;
}

double Latencies::Percentile(double p) const {
  // Once Add has wrapped around the room, only ns_.size() slots hold values; before that, only
  // count_ of them do.
  const std::size_t n = std::min(count_, ns_.size());
  if (n == 0) return 0.0;
  std::vector<double> sorted(ns_.begin(), ns_.begin() + static_cast<std::ptrdiff_t>(n));
  // Nearest-rank index: with n = 200 and p = 99, ceil(198) - 1 = 197; p = 0 gives index 0.
  const auto k = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(n))) - (p > 0 ? 1 : 0);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
  return sorted[k];
}

void Latencies::Report(benchmark::State& state, const std::string& name) const {
  const std::string prefix = name.empty() ? "" : name + "_";
  state.counters[prefix + "p50_ns"] = Percentile(50);
  state.counters[prefix + "p99_ns"] = Percentile(99);
}

}  // namespace kavrix::bench
