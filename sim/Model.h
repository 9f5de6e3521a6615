// A device model: one piece of simulated firmware (the digital port, the counters, the
// A/D converter...). A device is its base requests plus the models its product ID has;
// each model answers the requests it knows and leaves the rest to the others.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/Types.h"

namespace kavrix::sim {

class Device;

enum class Handled { No, Yes, Stall };

class Model {
 public:
  virtual ~Model() = default;

  // Called with the device's lock held. For an IN request `reply` is filled with the
  // answer (the host sends at most setup.length bytes of it); for an OUT request `data`
  // holds the bytes that came with it.
  virtual Handled Control(Device& /*dev*/, const Setup& /*setup*/, std::span<const std::uint8_t> /*data*/,
                          Bytes& /*reply*/) {
    return Handled::No;
  }
  // Bulk transfers run without the device lock (a read may wait for data); a model
  // takes the device lock itself where it touches shared state. `out` = true for
  // host-to-device. Fill `outcome` and return true when the pipe is this model's.
  virtual bool Bulk(Device& /*dev*/, std::uint8_t /*pipe*/, std::span<std::uint8_t> /*buffer*/, bool /*out*/,
                    Outcome& /*outcome*/) {
    return false;
  }
  // Adds this model's part of the device state (device lock held).
  virtual void State(const Device& /*dev*/, Json& /*state*/) const {}
  // Edges on the device's external trigger input (device lock held).
  virtual void ExternalTrigger(Device& /*dev*/, std::uint32_t /*edges*/) {}
  // The device is being unplugged: wake anything waiting.
  virtual void Unplugged() {}
};

// Makes the models a device of this description's product ID has. Each entry also lists the
// bench keys it reads, so that the bench parser can refuse unknown ones.
struct ModelFactory {
  std::vector<std::string> keys;
  std::function<std::unique_ptr<Model>(const DeviceSpec&)> make;  // null when n/a
};
const std::vector<ModelFactory>& ModelFactories();

}  // namespace kavrix::sim
