#include "sim/digital/DigitalShape.h"

namespace kavrix::sim {

namespace {

// The digital side of each product, as the hardware is built. The simulator keeps its
// own description rather than borrowing the host library's table, so that a mistake
// in the library's table shows up as a test failure instead of being mirrored here.
struct Product {
  std::uint16_t first, last;  // product IDs, inclusive
  std::uint32_t ports, maskBits, tristateBits, counterBlocks;
  double clockHz;
  bool gates, spi, sync, debounce;
  std::uint32_t dacs;
  bool dacOnStream;
};

constexpr Product kProducts[] = {
    // first   last    ports mask tri blocks clock  gates  spi    sync   debounce dacs onStream
    {0x4001, 0x4003, 0, 0, 0, 0, 0.0, false, false, false, false, 8, false},
    {0x8001, 0x8001, 4, 0, 1, 3, 3e6, false, false, true, true, 0, false},
    {0x8002, 0x8002, 6, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8003, 0x8003, 12, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8004, 0x8004, 4, 32, 1, 0, 0.0, false, false, true, false, 0, false},
    {0x8005, 0x8005, 3, 4, 1, 0, 0.0, false, false, false, true, 0, false},
    {0x8006, 0x8006, 3, 4, 1, 2, 1e7, false, false, true, true, 0, false},
    {0x8008, 0x800A, 1, 0, 0, 0, 0.0, false, true, false, false, 0, false},
    {0x800C, 0x800F, 4, 0, 2, 0, 0.0, false, true, false, false, 1, true},
    {0x8010, 0x8012, 4, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8014, 0x8016, 4, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8018, 0x801A, 4, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x801C, 0x801F, 4, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8020, 0x8020, 0, 0, 0, 5, 1e7, true, false, false, false, 0, false},
    {0x8030, 0x8031, 2, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8032, 0x8033, 3, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8036, 0x8037, 2, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x803C, 0x803E, 9, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8040, 0x805F, 2, 0, 1, 1, 1e7, false, false, false, false, 0, false},
    {0x8140, 0x815F, 2, 0, 1, 1, 1e7, false, false, false, false, 4, false},
    {0x8060, 0x8060, 2, 0, 1, 0, 0.0, false, false, false, false, 16, false},
    {0x8068, 0x8068, 2, 0, 1, 0, 0.0, false, false, false, false, 1, true},
    {0x8070, 0x807F, 2, 0, 1, 0, 0.0, false, false, false, false, 0, false},
    {0x8180, 0x8180, 2, 0, 0, 0, 0.0, false, false, false, false, 0, false},
};

// The analog output boards carry 16, 12, 8 or 4 converters by bits 1 and 2 of the ID.
std::uint32_t OutputBoardDacs(std::uint16_t pid) { return 16 - 4 * ((pid >> 1) & 3); }

}  // namespace

DigitalShape ShapeOf(const DeviceSpec& desc) {
  DigitalShape s;
  for (const Product& p : kProducts) {
    if (desc.pid < p.first || desc.pid > p.last) continue;
    s.dioBytes = p.ports;
    s.configBits = p.maskBits ? p.maskBits : p.ports;
    s.tristates = p.tristateBits;
    s.counterBlocks = p.counterBlocks;
    s.rootClock = p.clockHz;
    s.gateSelectable = p.gates;
    s.spi = p.spi;
    s.syncOutput = p.sync;
    s.debounce = p.debounce;
    s.dacs = p.first == 0x8070 ? OutputBoardDacs(desc.pid) : p.dacs;
    s.dacOnStream = p.dacOnStream;
    break;
  }
  s.firmware20 = desc.firmware20;
  // Byte 14 of the plug-and-play record offers single-bit writes when the record's
  // size (byte 0) covers it.
  constexpr std::size_t kWrite1 = 14;
  s.singleBitWrites = desc.firmware20 && desc.pnp.size() > kWrite1 && desc.pnp[0] != 0xFF && desc.pnp[0] > kWrite1 &&
                      desc.pnp[kWrite1] != 0;
  return s;
}

}  // namespace kavrix::sim
