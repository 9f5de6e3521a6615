#include "WaveformStreamer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "kavrix/kavrix.h"

namespace kavrix::panel {

namespace {
constexpr std::uint32_t kFramePoints = 1024;
constexpr double kFullScale = 4095;
}  // namespace

std::uint16_t WavePoint(WaveShape shape, double phase) {
  phase -= std::floor(phase);
  double unit = 0;  // -1 .. 1
  switch (shape) {
    case WaveShape::Sine: unit = std::sin(2 * std::numbers::pi * phase); break;
    case WaveShape::Square: unit = phase < 0.5 ? 1 : -1; break;
    case WaveShape::Ramp: unit = 2 * phase - 1; break;
  }
  return static_cast<std::uint16_t>(std::lround((unit + 1) / 2 * kFullScale));
}

std::uint32_t WaveformStreamer::Start(std::uint32_t device, WaveShape shape, double hz, double& rate,
                                      std::string& what) {
  Stop();
  what = "DACOutputOpen";
  if (std::uint32_t r = DACOutputOpen(device, &rate)) return r;
  // One word per point: the wave goes to output 0. Devices whose stream has one word per
  // point already refuse nothing here.
  DACOutputSetCount(device, 1);
  device_ = device;
  shape_ = shape;
  hz_ = hz;
  rate_ = rate;
  stop_ = false;
  ended_ = false;
  sent_ = 0;
  failure_ = 0;
  failedIn_.clear();
  thread_ = std::thread([this] { Run(); });
  return 0;
}

void WaveformStreamer::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint16_t> frame(kFramePoints);
  // The library sends its queue in blocks of 4096 words; the lead covers a few of them and
  // a quarter of a second of output, far below what the device's buffer holds.
  const double lead = std::max(4.0 * 4096, rate_ / 4);
  bool started = false;
  Clock::time_point t0;
  std::uint64_t k = 0;  // points generated
  const auto fail = [this](const char* what, std::uint32_t code) {
    failedIn_ = what;
    failure_ = code;
    ended_ = true;
  };
  while (!stop_) {
    const double played = started ? std::chrono::duration<double>(Clock::now() - t0).count() * rate_ : 0;
    if (static_cast<double>(k) - played >= lead) {
      if (!started) {
        const std::uint32_t r = DACOutputStart(device_);
        // Devices that start their own clock have no start request.
        if (r != 0 && r != ERROR_BAD_TOKEN_TYPE && r != ERROR_ALREADY_EXISTS) {
          fail("DACOutputStart", r);
          break;
        }
        started = true;
        t0 = Clock::now();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (std::uint32_t i = 0; i < kFramePoints; ++i)
      frame[i] = WavePoint(shape_, static_cast<double>(k + i) * hz_ / rate_);
    const std::uint32_t r = DACOutputFrame(device_, kFramePoints, frame.data());
    if (r == ERROR_NOT_READY) {  // the library's queue is full: it drains at the output rate
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (r != 0) {
      fail("DACOutputFrame", r);
      break;
    }
    k += kFramePoints;
    sent_ = k;
  }
  const std::uint32_t r = DACOutputClose(device_, 0);
  if (r != 0 && failure_ == 0) fail("DACOutputClose", r);
}

std::uint32_t WaveformStreamer::Stop(std::string* what) {
  if (!thread_.joinable()) return 0;
  stop_ = true;
  thread_.join();
  if (what) *what = failedIn_;
  return failure_;
}

}  // namespace kavrix::panel
