// Simulated firmware of this family: digital streams and FIFO, gates.
#include <memory>

#include "sim/Model.h"
#include "sim/stream/DioStreamModel.h"
#include "sim/stream/GateModel.h"

namespace kavrix::sim {

namespace {
// Only these pids get a DioStreamModel; any other device gets none, even if its bench entry names
// "dio_stream".
bool HasDioStream(std::uint16_t pid) {
  return (pid >= 0x8008 && pid <= 0x800A) || (pid >= 0x800C && pid <= 0x800F) || pid == 0x8068 || pid == 0x8180;
}
// A missing key gives a null Json, which GateModel's constructor takes as "no events".
Json Key(const DeviceSpec& desc, const char* key) { return desc.models.contains(key) ? desc.models[key] : Json(); }
}  // namespace

std::vector<ModelFactory> StreamModels() {
  std::vector<ModelFactory> f;
  f.push_back({{"dio_stream"}, [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
                 // Returning nullptr means the device gets no such model.
                 if (!HasDioStream(desc.pid)) return nullptr;
                 return std::make_unique<DioStreamModel>(Key(desc, "dio_stream"));
               }});
  f.push_back({{"gate_events"}, [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
                 // Every other pid gets no GateModel, whatever its bench says.
                 if (desc.pid != 0x8020) return nullptr;  // the device with gate selection
                 return std::make_unique<GateModel>(Key(desc, "gate_events"));
               }});
  return f;
}

}  // namespace kavrix::sim
