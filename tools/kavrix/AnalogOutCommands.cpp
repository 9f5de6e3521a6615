// kavrix dac: set an output, select the board range, load or clear a calibration table,
// and stream a generated waveform.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "Cli.h"
#include "SimDevices.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"

namespace kavrix::cli {

namespace {

// Parses a number and refuses anything above 65535, naming the argument by what in the message.
std::uint16_t Word(const std::string& text, const char* what) {
  const std::uint64_t v = ParseNumber(text);
  if (v > 0xFFFF) throw CLI::ValidationError(std::string(what) + " is 0 to 65535: " + text);
  return static_cast<std::uint16_t>(v);
}

// The defaults are those shown with --help through capture_default_str.
struct WaveArgs {
  std::string device;
  std::string shape = "sine";
  double hz = 1000.0;
  double rate = 100000.0;
  double seconds = 1.0;
  bool simState = false;
};

constexpr std::uint32_t kFramePoints = 4096;  // one 8192-byte block of one-word points

// Point i of the wave as a 12-bit value.
std::uint16_t WavePoint(const WaveArgs& a, double obtainedRate, std::uint64_t i) {
  const double cycles = a.hz * static_cast<double>(i) / obtainedRate;
  const double phase = cycles - std::floor(cycles);
  double v;  // 0 to 1
  if (a.shape == "square") v = phase < 0.5 ? 1.0 : 0.0;
  else if (a.shape == "ramp") v = phase;
  else v = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * phase);
  return static_cast<std::uint16_t>(std::lround(v * 4095.0));
}

// Waits (bounded) until the simulated device has played what it holds, then prints its
// analog_out state.
int PrintSimState(std::uint32_t dev, double rate, std::uint64_t points) {
  const int id = SimIdOf(dev);
  if (id < 0) {
    std::cerr << "kavrix: --sim-state: no simulated device serves " << dev << "\n";
    return 1;
  }
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(2.0 + std::min<double>(points, 262144.0) / rate));
  std::string text;
  for (;;) {
    text = SimState(id);
    // Polls every 20 ms. On timeout, the last state read is printed anyway.
    const bool done = text.find("\"end_played\":true") != std::string::npos ||
                      text.find("\"words_queued\":0") != std::string::npos;
    if (done || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::size_t at = text.find("\"analog_out\":");
  if (at == std::string::npos) {
    std::cerr << "kavrix: --sim-state: the device has no analog output\n";
    return 1;
  }
  // The object that follows the key, braces balanced.
  std::size_t end = text.find('{', at);
  int depth = 0;
  // Brace counting starts at the first '{' after the key and stops when depth returns to 0.
  for (; end < text.size(); ++end) {
    if (text[end] == '{') ++depth;
    if (text[end] == '}' && --depth == 0) break;
  }
  std::cout << "device state: " << text.substr(at, end + 1 - at) << "\n";
  return 0;
}

int RunWave(const WaveArgs& a) {
  const std::uint32_t dev = ParseDeviceIndex(a.device);
  // NaN fails the !(rate > 0) test, so it is refused as well.
  if (!std::isfinite(a.rate) || !(a.rate > 0)) throw CLI::ValidationError("--rate", "points per second, above 0: " + PlainNumber(a.rate));
  if (!std::isfinite(a.seconds) || !(a.seconds > 0) || a.seconds > 366.0 * 24 * 3600)
    throw CLI::ValidationError("--seconds", "above 0 and at most a year: " + PlainNumber(a.seconds));
  if (!std::isfinite(a.hz) || a.hz < 0) throw CLI::ValidationError("--hz", "the wave's frequency, 0 or more: " + PlainNumber(a.hz));
  if (a.rate * a.seconds < 1)
    throw CLI::ValidationError("--seconds", PlainNumber(a.seconds) + " s at " + PlainNumber(a.rate) +
                                                " points per second is less than one point");
  double clock = a.rate;
  // The clock is in-out: the device may return a rate other than the one asked for, and the point
  // count and wave phase both use the returned one.
  if (std::uint32_t e = DACOutputOpen(dev, &clock)) return Fail("DACOutputOpen", e);
  // The stream is closed on every way out; the normal way reports the close's result.
  auto closeOnError = [&](const char* what, std::uint32_t e) {
    DACOutputClose(dev, 0);
    return Fail(what, e);
  };
  if (std::uint32_t e = DACOutputSetCount(dev, 1)) return closeOnError("DACOutputSetCount", e);

  // For example, a returned clock of 100000 for 1 s gives 100000 points, sent as 24 full frames of
  // 4096 and one of 1696.
  const auto total = static_cast<std::uint64_t>(std::llround(clock * a.seconds));
  ProgressLine progress;
  const InterruptGuard interrupt;
  std::vector<std::uint16_t> frame(kFramePoints);
  std::uint64_t sent = 0;
  std::uint32_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  while (sent < total && !InterruptGuard::Interrupted()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFramePoints, total - sent));
    for (std::uint32_t i = 0; i < n; ++i) frame[i] = WavePoint(a, clock, sent + i);
    const std::uint32_t e = DACOutputFrame(dev, n, frame.data());
    // The same points are regenerated and sent again, because sent has not advanced.
    if (e == ERROR_NOT_READY) {  // the queue is full: the device is still playing
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (e) return closeOnError("DACOutputFrame", e);
    // Only accepted points are summed; the 32-bit checksum wraps.
    for (std::uint32_t i = 0; i < n; ++i) checksum += frame[i];
    sent += n;
    if (progress.Due()) progress.Draw(ProgressBar(sent, total));
  }
  // Short streams never reach the pre-fill that starts the clock by itself.
  const std::uint32_t started = DACOutputStart(dev);
  if (started != 0 && started != ERROR_ALREADY_EXISTS && started != ERROR_BAD_TOKEN_TYPE)
    return closeOnError("DACOutputStart", started);
  const std::uint32_t e = DACOutputClose(dev, 0);
  // The progress line is finished before a close error is reported.
  progress.Finish(ProgressBar(sent, total));
  if (e) return Fail("DACOutputClose", e);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[200];
  std::snprintf(line, sizeof line, "%s: %llu points sent in %.3f s, checksum %u; output clock %.3f Hz (asked %.3f Hz)\n",
                InterruptGuard::Interrupted() ? "interrupted" : "done", static_cast<unsigned long long>(sent), elapsed, checksum, clock,
                a.rate);
  std::cout << line;
  const int shown = a.simState ? PrintSimState(dev, clock, sent) : 0;
  // An interrupt's exit code takes precedence over the --sim-state result.
  return InterruptGuard::Interrupted() ? InterruptGuard::ExitCode() : shown;  // 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP
}

}  // namespace

// Each subcommand's values live in a shared object captured by its handler, so every call starts
// from fresh defaults without resets.
void AddAnalogOutCommands(CLI::App& app, Registry& r) {
  auto* dac = app.add_subcommand("dac", "Analog outputs: direct writes, board range, calibration, waveforms");
  dac->require_subcommand(1);

  auto set = std::make_shared<std::array<std::string, 3>>();
  auto* s = dac->add_subcommand("set", "Set one output to a count");
  s->add_option("device", (*set)[0], "Device index, \"first\" or \"only\"")->required();
  s->add_option("channel", (*set)[1], "Output channel")->required();
  s->add_option("counts", (*set)[2], "Counts, 0 to 65535 (the full range of the output)")->required();
  r.Add(s, [set] {
    const std::uint32_t dev = ParseDeviceIndex((*set)[0]);
    // The channel must fit 16 bits here, while dac cal accepts any 32-bit channel.
    const std::uint16_t channel = Word((*set)[1], "a channel");
    const std::uint16_t counts = Word((*set)[2], "counts");
    if (std::uint32_t e = DACDirect(dev, channel, counts)) return Fail("DACDirect", e);
    return 0;
  });

  auto range = std::make_shared<std::array<std::string, 2>>();
  auto* g = dac->add_subcommand("range", "Select the board's output range");
  g->add_option("device", (*range)[0], "Device index, \"first\" or \"only\"")->required();
  g->add_option("code", (*range)[1], "Range code: 0 0..5 V, 1 -5..+5 V, 2 0..10 V, 3 -10..+10 V")->required();
  r.Add(g, [range] {
    const std::uint32_t dev = ParseDeviceIndex((*range)[0]);
    const std::uint64_t code = ParseNumber((*range)[1], "code");
    // Bit 0 makes the range bipolar, bit 1 doubles its span: no other bit means anything
    // to the outputs, so any other code is a mistake, not a range.
    if (code > 3)
      throw CLI::ValidationError("code", "a range code is 0 (0..5 V), 1 (-5..+5 V), 2 (0..10 V) or 3 (-10..+10 V), not " +
                                             (*range)[1]);
    if (std::uint32_t e = DACSetBoardRange(dev, static_cast<std::uint32_t>(code))) return Fail("DACSetBoardRange", e);
    return 0;
  });

  auto cal = std::make_shared<std::array<std::string, 3>>();
  auto* c = dac->add_subcommand("cal", "Load an output's calibration table from a file, or clear it with :1TO1:");
  c->add_option("device", (*cal)[0], "Device index, \"first\" or \"only\"")->required();
  c->add_option("channel", (*cal)[1], "Output channel")->required();
  c->add_option("file", (*cal)[2], "Text file of 65,536 numbers, or :1TO1: (or :NONE:)")->required();
  r.Add(c, [cal] {
    const std::uint32_t dev = ParseDeviceIndex((*cal)[0]);
    const std::uint64_t channel = ParseNumber((*cal)[1]);
    if (channel > 0xFFFFFFFF) throw CLI::ValidationError("not a channel: " + (*cal)[1]);
    // The name goes unchanged to DACSetChannelCal, which also receives the :1TO1: and :NONE:
    // keywords.
    if (std::uint32_t e = DACSetChannelCal(dev, static_cast<std::uint32_t>(channel), (*cal)[2].c_str()))
      return Fail("DACSetChannelCal", e);
    return 0;
  });

  auto wave = std::make_shared<WaveArgs>();
  auto* w = dac->add_subcommand("wave", "Stream a generated waveform to output 0");
  w->add_option("device", wave->device, "Device index, \"first\" or \"only\"")->required();
  w->add_option("--shape", wave->shape, "sine, square or ramp")
      ->check(OneOf({"sine", "square", "ramp"}))
      ->capture_default_str();
  w->add_option("--hz", wave->hz, "Waveform frequency in Hz")->capture_default_str();
  w->add_option("--rate", wave->rate, "Output clock in points per second (12-bit values, one output)")->capture_default_str();
  w->add_option("--seconds", wave->seconds, "Length of the waveform")->capture_default_str();
  w->add_flag("--sim-state", wave->simState,
              "On the simulator: once the device has played the wave, print its analog_out state");
  // The handler copies the arguments, so validation happens only when it runs.
  r.Add(w, [wave] { return RunWave(*wave); });
}

}  // namespace kavrix::cli
