// The voltage a bench puts on one analog input: a DC level, a sine, a square wave, a
// ramp or noise, as a function of the device's time.
#pragma once

#include <cstdint>

#include "sim/Types.h"

namespace kavrix::sim {

// The number a bench gives for `what`; throws std::invalid_argument naming it otherwise.
double JsonNumber(const Json& j, const std::string& what);

class InputSignal {
 public:
  enum class Shape { Dc, Sine, Square, Ramp, Noise };

  static InputSignal Dc(double volts);
  // {"volts": v} or {"sine"|"square"|"ramp"|"noise": {"volts": amplitude, "hz": f,
  // "offset": v}}; throws std::invalid_argument naming `what` and the bad key.
  static InputSignal Parse(const Json& j, const std::string& what);

  // Volts at time t (seconds); `noise` is a uniform draw in [-1, 1] for noise inputs.
  double Volts(double t, double noise) const;
  // Whether Volts() takes the draw: otherwise the same time gives the same volts.
  bool Random() const { return shape_ == Shape::Noise; }
  Json Describe() const;

 private:
  Shape shape_ = Shape::Dc;
  double volts_ = 0.0;  // level (DC) or amplitude
  double hz_ = 0.0;
  double offset_ = 0.0;
};

}  // namespace kavrix::sim
