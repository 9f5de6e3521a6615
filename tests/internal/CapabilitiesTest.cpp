// The capability table, field by field: rows the public API cannot show in full.
#include <gtest/gtest.h>

#include "core/DeviceTable.h"

namespace kavrix {
namespace {

// Expected values for one PID, in the column order of the table below.
struct Row {
  std::uint32_t pid;
  std::uint32_t dio, configBits, tristates, counters, configBytes, immDACs, immADCs, muxChannels;
  std::int32_t dacsUsed, flash;
  std::uint8_t rangeShift;
  double rootClock;
  bool boardRange, adcBulk, dioStream, getName;
};

// The probe resets the record before the table is applied; the test does the same.
TDeviceData& Fresh(std::uint32_t pid) {
  // One static record is reused. Each call zeroes every field the rows check, plus ADCChannels and
  // WDGBytes, so nothing from the previous PID carries over; the returned reference is always the
  // same object.
  static TDeviceData d;
  d.DIOBytes = d.DIOConfigBits = d.Tristates = d.Counters = d.ConfigBytes = d.ImmDACs = d.ImmADCs = 0;
  d.ADCChannels = d.ADCMUXChannels = d.WDGBytes = 0;
  d.FlashSectors = d.DACsUsed = 0;
  d.RangeShift = 0;
  d.RootClock = 0;
  d.bDACBoardRange = d.bADCBulk = d.bDIOStream = d.bGetName = false;
  d.PID = pid;
  return d;
}

TEST(CapabilityTable, RowsSetExactlyTheirFields) {
  // 0x8013 and 0x8160 expect zero in every field with getName false. For 0x8013 this agrees with
  // the watchdog test below, where 0x13 has both low bits set and is skipped.
  const Row rows[] = {
      // pid    dio cfg tri ctr cfgB dac adc mux used flash shift clock   range  bulk   stream name
      {0x4001, 0, 0, 0, 0, 0, 8, 0, 0, 5, 0, 0, 0.0, false, false, false, true},
      {0x4003, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0.0, false, false, false, true},
      {0x8001, 4, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 3e6, false, false, false, true},
      {0x8004, 4, 32, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, false, false, false, true},
      {0x8006, 3, 4, 1, 2, 0, 0, 0, 0, 0, 0, 0, 1e7, false, false, false, true},
      {0x800C, 4, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0.0, false, false, true, true},
      {0x8013, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, false, false, false, false},
      {0x8036, 2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0.0, false, false, false, true},
      {0x8040, 2, 0, 1, 1, 20, 0, 0, 16, 0, 0, 0, 1e7, false, true, false, true},
      {0x8043, 2, 0, 1, 1, 20, 0, 0, 16, 0, 0, 0, 1e7, false, true, false, true},
      {0x8143, 2, 0, 1, 1, 20, 4, 0, 16, 0, 0, 0, 1e7, true, true, false, true},
      {0x815F, 2, 0, 1, 1, 20, 4, 0, 16, 0, 0, 0, 1e7, true, true, false, true},
      {0x8045, 2, 0, 1, 1, 21, 0, 0, 64, 0, 0, 2, 1e7, false, true, false, true},
      {0x804A, 2, 0, 1, 1, 21, 0, 0, 32, 0, 0, 3, 1e7, false, true, false, true},
      {0x804E, 2, 0, 1, 1, 21, 0, 0, 32, 0, 0, 3, 1e7, false, true, false, true},
      {0x804F, 2, 0, 1, 1, 21, 0, 0, 64, 0, 0, 3, 1e7, false, true, false, true},
      {0x8158, 2, 0, 1, 1, 21, 4, 0, 96, 0, 0, 3, 1e7, true, true, false, true},
      {0x805D, 2, 0, 1, 1, 21, 0, 0, 128, 0, 0, 3, 1e7, false, true, false, true},
      {0x805E, 2, 0, 1, 1, 21, 0, 0, 160, 0, 0, 3, 1e7, false, true, false, true},
      {0x8060, 2, 0, 1, 0, 0, 16, 2, 0, 16, 32, 0, 0.0, true, false, false, true},
      {0x8070, 2, 0, 1, 0, 0, 16, 2, 0, 16, 32, 0, 0.0, true, false, false, true},
      {0x8075, 2, 0, 1, 0, 0, 8, 0, 0, 8, 32, 0, 0.0, true, false, false, true},
      {0x807A, 2, 0, 1, 0, 0, 12, 2, 0, 12, 32, 0, 0.0, true, false, false, true},
      {0x807F, 2, 0, 1, 0, 0, 4, 0, 0, 4, 32, 0, 0.0, true, false, false, true},
      {0x8180, 2, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1e6, false, false, true, true},
      {0x8160, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, false, false, false, false},
  };
  // Since Fresh zeroes the record first, a 0 or false in a row means the table leaves that field
  // unset for that PID.
  for (const Row& r : rows) {
    TDeviceData& d = Fresh(r.pid);
    ApplyCapabilities(d);
    SCOPED_TRACE(testing::Message() << std::hex << "PID 0x" << r.pid);
    EXPECT_EQ(d.DIOBytes, r.dio);
    EXPECT_EQ(d.DIOConfigBits, r.configBits);
    EXPECT_EQ(d.Tristates, r.tristates);
    EXPECT_EQ(d.Counters, r.counters);
    EXPECT_EQ(d.ConfigBytes, r.configBytes);
    EXPECT_EQ(d.ImmDACs, r.immDACs);
    EXPECT_EQ(d.ImmADCs, r.immADCs);
    EXPECT_EQ(d.ADCMUXChannels, r.muxChannels);
    EXPECT_EQ(d.DACsUsed, r.dacsUsed);
    EXPECT_EQ(d.FlashSectors, r.flash);
    EXPECT_EQ(d.RangeShift, r.rangeShift);
    // Exact comparison of doubles holds because the table values 1e6, 3e6 and 1e7 are exact
    // integers in a double.
    EXPECT_EQ(d.RootClock, r.rootClock);
    EXPECT_EQ(d.bDACBoardRange, r.boardRange);
    EXPECT_EQ(d.bADCBulk, r.adcBulk);
    EXPECT_EQ(d.bDIOStream, r.dioStream);
    EXPECT_EQ(d.bGetName, r.getName);
  }
}

TEST(CapabilityTable, WatchdogRowSkipsEveryFourthID) {
  for (std::uint32_t pid = 0x8010; pid <= 0x801F; ++pid) {
    TDeviceData& d = Fresh(pid);
    ApplyCapabilities(d);
    // Worked: over 0x8010 to 0x801F, the PIDs 0x8013, 0x8017 and 0x801B have low bits 3 and are
    // not listed. 0x801F is listed anyway, so 13 PIDs get 2 watchdog bytes and 4 DIO bytes.
    const bool listed = (pid & 3) != 3 || pid == 0x801F;
    EXPECT_EQ(d.WDGBytes, listed ? 2u : 0u) << std::hex << pid;
    EXPECT_EQ(d.DIOBytes, listed ? 4u : 0u) << std::hex << pid;
  }
}

}  // namespace
}  // namespace kavrix
