// What the A/D converter model needs of the counters model: the rate at which counter 2
// of block 0 pulses its output (the conversion clock of counter-started acquisitions),
// and the single edges the host makes on that output by reprogramming the counter.
#pragma once

namespace kavrix::sim {

class CounterClock {
 public:
  virtual ~CounterClock() = default;
  // Output frequency of counter 2 of block 0 in Hz (0 when it is not running).
  virtual double Counter2OutputHz() const = 0;
};

// Told by the counters model, with the device lock held, when a control word sets
// counter 2 of block 0 to mode 1 while its output was low (as after mode 0): the output
// rises once, which starts one counter-started scan. A running clock's periods are
// counted through Counter2OutputHz instead.
class CounterEdgeSink {
 public:
  virtual ~CounterEdgeSink() = default;
  virtual void Counter2Rising() = 0;
};

}  // namespace kavrix::sim
