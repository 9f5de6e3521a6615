// Simulated firmware of this family: EEPROM areas, flash, defaults table, tick rate, firmware loader.
#include "sim/identity/Loader.h"
#include "sim/identity/Nonvolatile.h"

namespace kavrix::sim {

namespace {

// The products with a 2 MiB flash (the library's capability table gives them 32
// sectors; the simulator keeps its own copy of the rule).
bool HasFlash(std::uint16_t pid) { return pid == 0x8060 || (pid >= 0x8070 && pid <= 0x807F); }

bool RunsFirmware(const DeviceSpec& desc) { return desc.driver != Driver::Firmware; }

}  // namespace

std::vector<ModelFactory> IdentityModels() {
  return {
      {{}, [](const DeviceSpec&) { return std::make_unique<Loader>(); }},
      {{}, [](const DeviceSpec& s) -> std::unique_ptr<Model> {
         return RunsFirmware(s) ? std::make_unique<EepromAreas>() : nullptr;
       }},
      {{}, [](const DeviceSpec& s) -> std::unique_ptr<Model> {
         return RunsFirmware(s) && HasFlash(s.pid) ? std::make_unique<Flash>() : nullptr;
       }},
      // The defaults and the tick rate are firmware 2.0 features; older firmware stalls.
      {{}, [](const DeviceSpec& s) -> std::unique_ptr<Model> {
         return RunsFirmware(s) && s.firmware20 ? std::make_unique<Defaults>() : nullptr;
       }},
  };
}

}  // namespace kavrix::sim
