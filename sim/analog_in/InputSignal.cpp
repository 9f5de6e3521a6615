/*
 * Parses a bench's description of one analog input into an InputSignal and computes its voltage at
 * a given time. Parse() accepts exactly one key: either a DC level or a shape with amplitude,
 * frequency and offset. Volts() evaluates the shape from the phase within its period, and the
 * noise shape scales a draw that the caller supplies.
 */
#include "sim/analog_in/InputSignal.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kavrix::sim {

double JsonNumber(const Json& j, const std::string& what) {
  if (!j.is_number()) throw std::invalid_argument(what + ": expected a number");
  return j.get<double>();
}

InputSignal InputSignal::Dc(double volts) {
  InputSignal s;
  s.volts_ = volts;
  return s;
}

InputSignal InputSignal::Parse(const Json& j, const std::string& what) {
  if (!j.is_object() || j.size() != 1)
    throw std::invalid_argument(what + ": expected {\"volts\": v} or one of sine, square, ramp, noise");
  const std::string key = j.begin().key();
  const Json& v = j.begin().value();
  if (key == "volts") return Dc(JsonNumber(v, what + " volts"));
  static const std::pair<const char*, Shape> kShapes[] = {
      {"sine", Shape::Sine}, {"square", Shape::Square}, {"ramp", Shape::Ramp}, {"noise", Shape::Noise}};
  InputSignal s;
  bool known = false;
  // A matched key sets the shape; an unmatched one leaves known false.
  for (const auto& [name, shape] : kShapes)
    if (key == name) s.shape_ = shape, known = true;
  if (!known) throw std::invalid_argument(what + ": unknown key \"" + key + "\"");
  if (!v.is_object()) throw std::invalid_argument(what + " " + key + ": expected an object");
  // Keys may come in any order and any may be left out, keeping its zero default: {"sine":
  // {"volts": 2}} has hz 0 and holds at its offset.
  for (const auto& [k, x] : v.items()) {
    if (k == "volts") s.volts_ = JsonNumber(x, what + " " + key + " volts");
    else if (k == "hz") s.hz_ = JsonNumber(x, what + " " + key + " hz");
    else if (k == "offset") s.offset_ = JsonNumber(x, what + " " + key + " offset");
    else throw std::invalid_argument(what + " " + key + ": unknown key \"" + k + "\"");
  }
  return s;
}

double InputSignal::Volts(double t, double noise) const {
  // Fractional part of the cycle count: at 50 Hz and t 0.013 s, hz*t is 0.65 and so is the phase;
  // floor keeps it in [0, 1) for negative t as well.
  const double phase = hz_ * t - std::floor(hz_ * t);  // 0..1 within the period
  switch (shape_) {
    case Shape::Dc: return volts_;
    case Shape::Sine: return offset_ + volts_ * std::sin(2 * std::numbers::pi * phase);
    // +volts for the first half of the period, -volts for the second, around the offset.
    case Shape::Square: return offset_ + (phase < 0.5 ? volts_ : -volts_);
    // Rises linearly from offset - volts at phase 0 toward offset + volts; at phase 0.75 it gives
    // offset + 0.5 volts.
    case Shape::Ramp: return offset_ + volts_ * (2 * phase - 1);
    case Shape::Noise: return offset_ + volts_ * noise;
  }
  return 0.0;
}

Json InputSignal::Describe() const {
  // Indexed by the Shape value, so this order must follow the enum's.
  static const char* kNames[] = {"dc", "sine", "square", "ramp", "noise"};
  return {{"shape", kNames[static_cast<int>(shape_)]}, {"volts", volts_}, {"hz", hz_}, {"offset", offset_}};
}

}  // namespace kavrix::sim
