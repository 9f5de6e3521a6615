// Simulated firmware of this family: digital port, 8254 counters, SPI and conditioned digital features, watchdog.
#include <memory>

#include "sim/Model.h"
#include "sim/digital/CounterModel.h"
#include "sim/digital/DigitalPortModel.h"
#include "sim/digital/FeatureModel.h"

namespace kavrix::sim {

namespace {
// "digital_in": hex bytes of the levels on the port's input lines, byte 0 first.
Bytes InputLevels(const DeviceSpec& desc, std::uint32_t dioBytes) {
  // A bench without the key gets all-low inputs, one zero byte per port byte.
  auto it = desc.models.find("digital_in");
  if (it == desc.models.end()) return Bytes(dioBytes, 0);
  if (!it->is_string()) throw std::invalid_argument("digital_in: expected a string of hex bytes");
  Bytes levels = ParseHexBytes(it->get<std::string>(), "digital_in");
  // Only longer lists are refused; a shorter one is returned as is, so the levels can be fewer
  // bytes than the port.
  if (levels.size() > dioBytes)
    throw std::invalid_argument("digital_in: " + std::to_string(levels.size()) + " bytes for a port of " +
                                std::to_string(dioBytes));
  return levels;
}
}  // namespace

std::vector<ModelFactory> DigitalModels() {
  return {
      {{"digital_in"},
       [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
         const DigitalShape shape = ShapeOf(desc);
         // A product whose row gives no port bytes, or which matches no row at all, gets no port
         // model.
         if (shape.dioBytes == 0) return nullptr;
         return std::make_unique<DigitalPortModel>(shape, InputLevels(desc, shape.dioBytes));
       }},
      {{"counter_gates"},
       [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
         const DigitalShape shape = ShapeOf(desc);
         // Only products with counter blocks get the counters; the gate script is applied only
         // when the bench has that key.
         if (shape.counterBlocks == 0) return nullptr;
         auto model = std::make_unique<CounterModel>(shape);
         if (auto it = desc.models.find("counter_gates"); it != desc.models.end()) model->ApplyGateScript(*it);
         return model;
       }},
      {{},
       [](const DeviceSpec& desc) -> std::unique_ptr<Model> { return std::make_unique<FeatureModel>(ShapeOf(desc)); }},
  };
}

}  // namespace kavrix::sim
