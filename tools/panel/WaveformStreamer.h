// A waveform (sine, square or ramp) streamed to D/A output 0 through the library's D/A
// streaming, on a thread of its own. It keeps only a short lead over what the device has
// played, so ending the stream never waits for seconds of queued output.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kavrix::panel {

enum class WaveShape { Sine, Square, Ramp };

// The wave at `phase` (in cycles), in 12-bit D/A counts.
std::uint16_t WavePoint(WaveShape shape, double phase);

class WaveformStreamer {
 public:
  WaveformStreamer() = default;
  WaveformStreamer(const WaveformStreamer&) = delete;
  WaveformStreamer& operator=(const WaveformStreamer&) = delete;
  ~WaveformStreamer() { Stop(); }

  // Opens the stream with `rate` points per second (rewritten with the clock programmed)
  // and starts feeding it. 0, or the failing function's code with its name in `what`.
  std::uint32_t Start(std::uint32_t device, WaveShape shape, double hz, double& rate, std::string& what);
  // Ends the stream (the rest of the queued data, then the end mark) and waits for the
  // thread. Returns the failure that ended it early, 0 when there was none.
  std::uint32_t Stop(std::string* what = nullptr);

  bool Running() const { return thread_.joinable(); }
  bool Ended() const { return ended_; }  // the stream failed by itself; Stop says why
  std::uint64_t PointsSent() const { return sent_; }

 private:
  void Run();

  std::uint32_t device_ = 0;
  WaveShape shape_ = WaveShape::Sine;
  double hz_ = 0, rate_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::uint32_t failure_ = 0;  // written by the thread before it ends, read after the join
  std::string failedIn_;
};

}  // namespace kavrix::panel
