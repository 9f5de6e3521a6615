// The capability table: what each product ID of the family can do.
#include "core/DeviceTable.h"

namespace kavrix {
namespace {

// Inclusive at both ends: In(0x800A, 0x8008, 0x800A) is true.
bool In(std::uint32_t pid, std::uint32_t lo, std::uint32_t hi) { return pid >= lo && pid <= hi; }

// Sets the fields shared by every bulk A/D row; the callers overwrite the ones their row differs
// in after this call. Bit 0x100 of the PID adds the board range and four immediate D/As, so 0x8140
// gets them and 0x8040 does not.
void BulkADCRow(TDeviceData& d, std::uint32_t pid) {
  d.DIOBytes = 2;
  d.Tristates = 1;
  d.Counters = 1;
  d.RootClock = 10000000.0;
  d.bGetName = true;
  d.bADCBulk = true;
  d.ADCChannels = 16;
  d.ADCMUXChannels = 16;
  d.ConfigBytes = 20;
  d.RangeShift = 0;
  d.bClearFIFO = true;
  if (pid & 0x100) {
    d.bDACBoardRange = true;
    d.ImmDACs = 4;
  }
}

}  // namespace

// Sets fields only and never clears them, so it relies on ResetCapabilities having run first, as
// ProbeDevice does. The first matching branch wins. A PID that matches none, such as 0 from a slot
// with no driver type, leaves every field at its reset value.
void ApplyCapabilities(TDeviceData& d) {
  const std::uint32_t pid = d.PID;
  // Only the bulk A/D rows compare `base`; every other row compares `pid` itself. So 0x8140 lands
  // in the 0x8040 row.
  const std::uint32_t base = pid & ~0x100u;  // the rows with +0x100 variants

  if (pid == 0x4001 || pid == 0x4002) {
    d.ImmDACs = 8;
    d.DACsUsed = 5;
    d.bDACStream = true;
    d.bGetName = true;
  } else if (pid == 0x4003) {
    d.ImmDACs = 8;
    d.bGetName = true;
  } else if (pid == 0x8001) {
    d.DIOBytes = 4, d.Tristates = 1, d.Counters = 3, d.RootClock = 3000000.0;
    d.bGetName = d.bSetCustomClocks = d.bDIODebounce = true;
  } else if (pid == 0x8002) {
    d.DIOBytes = 6, d.Tristates = 1, d.bGetName = true;
  } else if (pid == 0x8003) {
    d.DIOBytes = 12, d.Tristates = 1, d.bGetName = true;
  } else if (pid == 0x8004) {
    d.DIOBytes = 4, d.DIOConfigBits = 32, d.Tristates = 1;
    d.bGetName = d.bSetCustomClocks = true;
  } else if (pid == 0x8005) {
    d.DIOBytes = 3, d.DIOConfigBits = 4, d.Tristates = 1;
    d.bGetName = d.bDIODebounce = true;
  } else if (pid == 0x8006) {
    d.DIOBytes = 3, d.DIOConfigBits = 4, d.Tristates = 1, d.Counters = 2, d.RootClock = 10000000.0;
    d.bGetName = d.bSetCustomClocks = d.bDIODebounce = true;
  } else if (In(pid, 0x8008, 0x800A)) {
    d.DIOBytes = 1;
    d.bGetName = d.bDIOStream = d.bDIOSPI = d.bClearFIFO = true;
  } else if (In(pid, 0x800C, 0x800F)) {
    d.DIOBytes = 4, d.Tristates = 2, d.ImmDACs = 1;
    d.bGetName = d.bDIOStream = d.bDIOSPI = d.bClearFIFO = d.bDACDIOStream = true;
  } else if (In(pid, 0x8010, 0x801F) && ((pid & 3) != 3 || pid == 0x801F)) {
    // 0x8010..12, 14..16, 18..1A, 1C..1F: the watchdog products.
    d.DIOBytes = 4, d.Tristates = 1, d.WDGBytes = 2, d.bGetName = true;
  } else if (pid == 0x8020) {
    d.Counters = 5, d.bGateSelectable = true, d.RootClock = 10000000.0, d.bGetName = true;
  } else if (pid == 0x8030 || pid == 0x8031) {
    d.DIOBytes = 2, d.Tristates = 1, d.bGetName = true;
  } else if (pid == 0x8032 || pid == 0x8033) {
    d.DIOBytes = 3, d.Tristates = 1, d.bGetName = true;
  } else if (pid == 0x8036 || pid == 0x8037) {
    d.DIOBytes = 2, d.Tristates = 1, d.bGetName = true, d.ImmADCs = 2, d.ImmADCPostScale = 0.8192;
  } else if (In(pid, 0x803C, 0x803E)) {
    d.DIOBytes = 9, d.Tristates = 1, d.bGetName = true;
  } else if ((In(base, 0x8040, 0x8044) || base == 0x805F)) {
    BulkADCRow(d, pid);
  } else if (In(base, 0x8045, 0x8049)) {
    BulkADCRow(d, pid);
    d.ADCMUXChannels = 64, d.ConfigBytes = 21, d.RangeShift = 2;
  } else if (In(base, 0x804A, 0x805E)) {
    BulkADCRow(d, pid);
    const std::uint32_t k = base - 0x804A;
    // Worked: 0x804A..0x804E give k 0..4 and 32 MUX channels, 0x804F..0x8053 give 64, and 0x805E
    // gives k 20 and 160.
    d.ConfigBytes = 21, d.RangeShift = 3, d.ADCMUXChannels = 32 * (k / 5 + 1);
  } else if (pid == 0x8060 || In(pid, 0x8070, 0x807F)) {
    d.DIOBytes = 2, d.Tristates = 1, d.FlashSectors = 32;
    d.bGetName = d.bDACBoardRange = d.bDACChannelCal = d.bDACSlowWaveStream = true;
    static constexpr std::uint32_t kDACsByBits[4] = {16, 12, 8, 4};
    // Bits 1 and 2 of the PID pick the count: 0x8070 gives 16, 0x8072 gives 12, 0x8074 gives 8 and
    // 0x8076 gives 4. 0x8060 also gives 16.
    d.ImmDACs = kDACsByBits[(pid & 6) >> 1];
    d.DACsUsed = static_cast<std::int32_t>(d.ImmDACs);
    // Odd PIDs such as 0x8071 get the same D/As but no immediate A/D.
    if ((pid & 1) == 0) d.ImmADCs = 2;
  } else if (pid == 0x8068) {
    d.DIOBytes = 2, d.Tristates = 1, d.ImmDACs = 1;
    d.bGetName = d.bDIOStream = d.bClearFIFO = d.bDACDIOStream = true;
  } else if (pid == 0x8180) {
    d.DIOBytes = 2, d.RootClock = 1000000.0, d.ADCChannels = 2, d.ADCMUXChannels = 2, d.ConfigBytes = 2;
    d.bGetName = d.bDIOStream = d.bADCDIOStream = d.bClearFIFO = true;
  }
}

}  // namespace kavrix
