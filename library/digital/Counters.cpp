// The 8254 counter/timers: each operation is one vendor request that the device's
// firmware carries out on its counter chips. Counter values travel little-endian.
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "digital/CallerBytes.h"
#include "digital/CounterAddress.h"
#include "digital/CounterDivisors.h"

namespace kavrix {

namespace {
// The request codes this file sends. kRead serves both the 2-byte single read and the 3-byte read
// with status; kModeLoad serves both the plain mode-and-load and the form that reads a value back.
constexpr std::uint8_t kRead = 0x20;
constexpr std::uint8_t kMode = 0x21;
constexpr std::uint8_t kLoad = 0x22;
constexpr std::uint8_t kModeLoad = 0x23;
constexpr std::uint8_t kSelectGate = 0x24;
constexpr std::uint8_t kReadAll = 0x25;
constexpr std::uint8_t kReadLatched = 0x26;
// 8254 modes are numbered 0 to 5, so ProgramCounter refuses any Mode of 6 or more.
constexpr std::uint32_t kModes = 6;

// The low byte carries the block and the high byte the control byte. Example: block 1, counter 2,
// mode 3 gives ControlWord 2*64 + 3*2 + 0x30 = 0xB6, so the value is 0xB601.
std::uint16_t RequestValue(const CounterAddress& a, std::uint8_t control) {
  return static_cast<std::uint16_t>(a.block + 256u * control);
}

// Mode, mode-and-load, and read-mode-load: a control word for the counter, with a
// count in the index for the last two. `reading` is null except for the read form.
std::uint32_t ProgramCounter(std::uint32_t slot, std::uint32_t BlockIndex, std::uint32_t CounterIndex,
                             std::uint32_t Mode, std::uint8_t request, std::uint16_t load, std::uint16_t* reading) {
  // The address is checked before the mode, and both failures give ERROR_INVALID_ADDRESS. The slot
  // must already have passed CheckCounters, because DeviceTable is indexed without further checks.
  CounterAddress a;
  if (std::uint32_t r = ResolveCounter(DeviceTable[slot], BlockIndex, CounterIndex, a)) return r;
  if (Mode >= kModes) return ERROR_INVALID_ADDRESS;
  const std::uint16_t value = RequestValue(a, ControlWord(a.counter, Mode));
  // Without `reading`, the count goes out in the index with no data stage. With it, the same
  // request is sent as an IN transfer, and 2 bytes come back into `reading`.
  if (!reading) return ControlOut(slot, request, value, load, 0, nullptr);
  std::uint32_t length = 2;
  return ControlIn(slot, request, value, load, length, reading);
}

// Each block has 3 counters of 2 bytes, and `extra` adds trailing bytes. Example: a device with 2
// blocks needs 12 bytes for read-all and 13 for the latched read, and pData must hold that many.
std::uint32_t ReadAllCounters(std::uint32_t DeviceIndex, std::uint8_t request, std::uint32_t extra, void* pData) {
  if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
  std::uint32_t length = DeviceTable[DeviceIndex].Counters * 6 + extra;
  return ControlIn(DeviceIndex, request, 0, 0, length, pData);
}
}  // namespace

// DeviceIndex is passed by reference, so the index that ValidateDeviceIndex leaves in it is the
// one every later DeviceTable lookup in the caller uses.
std::uint32_t CheckCounters(std::uint32_t& DeviceIndex) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  return DeviceTable[DeviceIndex].Counters == 0 ? ERROR_BAD_TOKEN_TYPE : 0;
}

std::uint32_t ResolveCounter(const TDeviceData& d, std::uint32_t BlockIndex, std::uint32_t CounterIndex,
                             CounterAddress& out) {
  // Flat numbering: CounterIndex 4 gives block 1, counter 1, which is valid only when the device
  // has at least 2 blocks. Indexes 0 to 2 land in block 0.
  if (BlockIndex == 0) {
    out = {CounterIndex / 3, CounterIndex % 3};
    return out.block >= d.Counters ? ERROR_INVALID_ADDRESS : 0;
  }
  // With a nonzero block, the block must be below Counters and the counter below 3. Block 0 is
  // reachable only through the flat branch above, which maps indexes 0 to 2 to the same counters.
  if (BlockIndex >= d.Counters || CounterIndex >= 3) return ERROR_INVALID_ADDRESS;
  out = {BlockIndex, CounterIndex};
  return 0;
}

// Sends only the control word, with index 0 and no count.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254Mode(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                     std::uint32_t CounterIndex, std::uint32_t Mode) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    return ProgramCounter(DeviceIndex, BlockIndex, CounterIndex, Mode, kMode, 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254Load(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                     std::uint32_t CounterIndex, std::uint16_t LoadValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    CounterAddress a;
    if (std::uint32_t r = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex, a)) return r;
    // Only the counter select: the load keeps the counter's mode.
    return ControlOut(DeviceIndex, kLoad, RequestValue(a, static_cast<std::uint8_t>(a.counter * 64)), LoadValue, 0,
                      nullptr);
  });
}

// Mode and count travel in one request: the control word in the value and LoadValue in the index.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254ModeLoad(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                         std::uint32_t CounterIndex, std::uint32_t Mode,
                                                         std::uint16_t LoadValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    return ProgramCounter(DeviceIndex, BlockIndex, CounterIndex, Mode, kModeLoad, LoadValue, nullptr);
  });
}

// This is the same request as CTR_8254ModeLoad, sent as an IN transfer. The 2 bytes the device
// answers land in pReadValue.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254ReadModeLoad(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                             std::uint32_t CounterIndex, std::uint32_t Mode,
                                                             std::uint16_t LoadValue, std::uint16_t* pReadValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    return ProgramCounter(DeviceIndex, BlockIndex, CounterIndex, Mode, kModeLoad, LoadValue, pReadValue);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254Read(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                     std::uint32_t CounterIndex, std::uint16_t* pReadValue) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    CounterAddress a;
    if (std::uint32_t r = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex, a)) return r;
    std::uint32_t length = 2;
    // For reads, the high byte is the bare counter number 0 to 2, with no mode or access bits.
    return ControlIn(DeviceIndex, kRead, RequestValue(a, static_cast<std::uint8_t>(a.counter)), 0, length, pReadValue);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254ReadStatus(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                           std::uint32_t CounterIndex, std::uint16_t* pReadValue,
                                                           std::uint8_t* pStatus) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    CounterAddress a;
    if (std::uint32_t r = ResolveCounter(DeviceTable[DeviceIndex], BlockIndex, CounterIndex, a)) return r;
    std::uint8_t buf[3] = {};  // a failed or short answer reads as zeros
    std::uint32_t length = sizeof buf;
    const std::uint32_t r =
        ControlIn(DeviceIndex, kRead, RequestValue(a, static_cast<std::uint8_t>(a.counter)), 0, length, buf);
    // Both outputs are written even when the transfer failed. Example: bytes {0x34, 0x12, 0x96}
    // give value 0x1234 and status 0x96.
    CallerMemory::Put(pReadValue, static_cast<std::uint16_t>(buf[0] | buf[1] << 8));
    CallerMemory::Put(pStatus, buf[2]);
    return r;
  });
}

// pData receives 3 * Counters 16-bit values, each at its counter's Flat() position.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254ReadAll(std::uint32_t DeviceIndex, std::uint16_t* pData) {
  return Guard([&] { return ReadAllCounters(DeviceIndex, kReadAll, 0, pData); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254ReadLatched(std::uint32_t DeviceIndex, std::uint8_t* pData) {
  return Guard([&] { return ReadAllCounters(DeviceIndex, kReadLatched, 1, pData); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_8254SelectGate(std::uint32_t DeviceIndex, std::uint32_t GateIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bGateSelectable) return ERROR_BAD_TOKEN_TYPE;
    // Gates are numbered flat, 3 per block. The 3ull keeps the product from wrapping for a large
    // Counters.
    if (GateIndex >= 3ull * d.Counters) return ERROR_INVALID_ADDRESS;
    return ControlOut(DeviceIndex, kSelectGate, static_cast<std::uint16_t>(GateIndex), 0, 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL CTR_StartOutputFreq(std::uint32_t DeviceIndex, std::uint32_t BlockIndex,
                                                            double* pHz) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckCounters(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    // The block is not resolved the flat way: counters 1 and 2 of block 0 are named
    // with block index 0, which the flat rule maps to block 0 as well.
    if (BlockIndex >= d.Counters) return ERROR_INVALID_ADDRESS;
    // pHz is both input and output: the wanted frequency goes in and the frequency actually
    // reached comes out.
    if (!pHz) return ERROR_INVALID_PARAMETER;
    const double F = CallerMemory::Get(pHz);
    // A NaN fails this comparison and goes on to FindCounterDivisors, which refuses it with
    // ERROR_INVALID_DATA. The first call's result is dropped, so only counter 2's result is
    // returned.
    if (F <= 0) {
      // A control word without a count leaves each counter waiting: the output stops.
      ProgramCounter(DeviceIndex, BlockIndex, 1, 2, kMode, 0, nullptr);
      return ProgramCounter(DeviceIndex, BlockIndex, 2, 3, kMode, 0, nullptr);
    }
    CounterDivisors div;
    // Example: RootClock 10 MHz and F 1000 Hz give Q 10000. Its square root 100 yields the exact
    // pair A 100, B 100, and the reported frequency is 1e7 / 1e4 = 1000 Hz.
    if (std::uint32_t r = FindCounterDivisors(d.RootClock, F, div)) return r;
    // The reached frequency is written back before either counter is programmed, so the caller
    // sees it even if programming then fails.
    CallerMemory::Put(pHz, div.Hz(d.RootClock));
    // Counter 1 (mode 2) is programmed before counter 2 (mode 3). The result for counter 1 is
    // dropped, and only counter 2's result reaches the caller.
    ProgramCounter(DeviceIndex, BlockIndex, 1, 2, kModeLoad, static_cast<std::uint16_t>(div.A), nullptr);
    return ProgramCounter(DeviceIndex, BlockIndex, 2, 3, kModeLoad, static_cast<std::uint16_t>(div.B), nullptr);
  });
}

}  // namespace kavrix
