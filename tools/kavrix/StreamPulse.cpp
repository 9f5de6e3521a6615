// kavrix ctr pulse DEV COUNTER: start the pulse-width monitor, take one measurement of
// the counter, stop the monitor.
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {
struct PulseArgs {
  std::string device;
  std::uint32_t counter = 0;
  std::uint32_t waitMs = 1000;
};

// Polls every 5 ms until the device answers with anything but ERROR_NO_DATA_DETECTED or --wait
// runs out; a wait of 0 still makes exactly one poll.
int RunPulse(const PulseArgs& a) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  // A failed start returns at once, so the stop below runs only after a successful start.
  if (std::uint32_t e = CTR_StartMeasuringPulseWidth(dev)) return Fail("CTR_StartMeasuringPulseWidth", e);
  std::uint16_t value = 0;
  std::uint32_t r = ERROR_NO_DATA_DETECTED;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.waitMs);
  for (;;) {
    r = CTR_GetPulseWidthMeasurement(dev, 0, a.counter, &value);
    if (r != ERROR_NO_DATA_DETECTED || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stopped before the result is judged, so the timeout and error paths both leave the monitor
  // off; the stop's own return code is not checked.
  CTR_StopMeasuringPulseWidth(dev);
  // Only a loop that timed out still holds ERROR_NO_DATA_DETECTED, which counts as nothing
  // measured rather than a failure.
  if (r == ERROR_NO_DATA_DETECTED) {
    std::cout << "counter " << a.counter << ": no measurement\n";
    return kExitNothing;
  }
  if (r) return Fail("CTR_GetPulseWidthMeasurement", r);
  std::cout << "counter " << a.counter << ": " << value << "\n";
  return 0;
}
}  // namespace

void AddCtrPulseCommand(CLI::App& ctr, Registry& r) {
  auto args = std::make_shared<PulseArgs>();
  auto* sub = ctr.add_subcommand("pulse", "Measure a steady counter value with the pulse-width monitor");
  sub->add_option("device", args->device, "Device index, \"first\" or \"only\"")->required();
  sub->add_option("counter", args->counter, "Counter number over all blocks (3 x block + counter)")->required();
  sub->add_option("--wait", args->waitMs, "How long to wait for a measurement, in ms")->capture_default_str();
  r.Add(sub, [args] { return RunPulse(*args); });
}

}  // namespace kavrix::cli
