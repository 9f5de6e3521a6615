// Simulated firmware of this family: digital streams and FIFO, gates.
#include <memory>

#include "sim/Model.h"
#include "sim/stream/DioStreamModel.h"
#include "sim/stream/GateModel.h"

namespace kavrix::sim {

namespace {
bool HasDioStream(std::uint16_t pid) {
  return (pid >= 0x8008 && pid <= 0x800A) || (pid >= 0x800C && pid <= 0x800F) || pid == 0x8068 || pid == 0x8180;
}
Json Key(const DeviceSpec& spec, const char* key) { return spec.models.contains(key) ? spec.models[key] : Json(); }
}  // namespace

std::vector<ModelFactory> StreamModels() {
  std::vector<ModelFactory> f;
  f.push_back({{"dio_stream"}, [](const DeviceSpec& spec) -> std::unique_ptr<Model> {
                 if (!HasDioStream(spec.pid)) return nullptr;
                 return std::make_unique<DioStreamModel>(Key(spec, "dio_stream"));
               }});
  f.push_back({{"gate_events"}, [](const DeviceSpec& spec) -> std::unique_ptr<Model> {
                 if (spec.pid != 0x8020) return nullptr;  // the device with gate selection
                 return std::make_unique<GateModel>(Key(spec, "gate_events"));
               }});
  return f;
}

}  // namespace kavrix::sim
