#include "sim/digital/DigitalShape.h"

#include "core/DeviceTable.h"

namespace kavrix::sim {

DigitalShape ShapeOf(const DeviceSpec& spec) {
  TDeviceData d;
  d.PID = spec.pid;
  ApplyCapabilities(d);
  DigitalShape s;
  s.dioBytes = d.DIOBytes;
  s.configBits = d.DIOConfigBits ? d.DIOConfigBits : d.DIOBytes;
  s.tristates = d.Tristates;
  s.counterBlocks = d.Counters;
  s.rootClock = d.RootClock;
  s.gateSelectable = d.bGateSelectable;
  s.spi = d.bDIOSPI;
  s.syncOutput = d.bSetCustomClocks;
  s.debounce = d.bDIODebounce;
  s.dacs = d.ImmDACs;
  s.dacOnStream = d.bDACDIOStream;
  s.firmware20 = spec.firmware20;
  constexpr std::size_t kWrite1 = offsetof(TPNPData, HasDIOWrite1);
  s.singleBitWrites = spec.firmware20 && spec.pnp.size() > kWrite1 && spec.pnp[0] != 0xFF && spec.pnp[0] > kWrite1 &&
                      spec.pnp[kWrite1] != 0;
  return s;
}

}  // namespace kavrix::sim
