// What the A/D converter model needs of the counters model: the rate at which counter 2
// of block 0 pulses its output (the conversion clock of counter-started acquisitions).
#pragma once

namespace kavrix::sim {

class CounterClock {
 public:
  virtual ~CounterClock() = default;
  // Output frequency of counter 2 of block 0 in Hz (0 when it is not running).
  virtual double Counter2OutputHz() const = 0;
};

}  // namespace kavrix::sim
