// Immediate D/A writes: one channel, several channels in one request, and the board's
// output range. Devices whose D/A output rides on the digital stream write through a
// two-sample waveform instead.
#include <vector>

#include "analog_out/DacWorker.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kDACWrite = 0xB3;
constexpr std::uint8_t kBoardRange = 0xB7;
constexpr std::size_t kMultiBlock = 17;  // channel mask and eight counts
constexpr std::uint32_t kPairsPerRead = 4096;
constexpr double kTwoSampleClock = 1048576.0;

// Capability, then busy: the checks of both direct writes before their channels.
std::uint32_t CheckDirect(const TDeviceData& d) {
  if (d.ImmDACs == 0) return ERROR_BAD_TOKEN_TYPE;
  if (StreamsDAC(d) && DACBusy(d)) return ERROR_TOO_MANY_OPEN_FILES;
  return 0;
}

// The output held at `counts` by a two-sample waveform on the digital stream.
std::uint32_t WriteThroughStream(std::uint32_t slot, std::uint16_t counts) {
  double clock = kTwoSampleClock;  // the rate obtained is of no interest here
  std::uint16_t samples[2] = {counts, counts};
  return DACOutputProcess(slot, &clock, 2, samples);
}

// The caller's pairs (channel, counts), a slice at a time, so that no count of pairs
// makes us allocate more than one slice.
template <typename F>
void ForEachPair(const std::uint16_t* pairs, std::uint32_t count, F&& each) {
  std::vector<std::uint16_t> slice;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = count - done < kPairsPerRead ? count - done : kPairsPerRead;
    slice.resize(2 * std::size_t{n});
    if (!CallerMemory::Read(slice.data(), pairs + 2 * std::size_t{done}, slice.size() * 2)) throw CallerMemoryFault();
    for (std::uint32_t i = 0; i < n; ++i) each(slice[2 * i], slice[2 * i + 1]);
    done += n;
  }
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACDirect(std::uint32_t DeviceIndex, std::uint16_t Channel,
                                                  std::uint16_t Counts) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (std::uint32_t r = CheckDirect(d)) return r;
    if (Channel >= d.ImmDACs) return ERROR_INVALID_ADDRESS;
    if (d.bDACDIOStream) return WriteThroughStream(DeviceIndex, Counts);
    return ControlOut(DeviceIndex, kDACWrite, Counts, Channel, 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACMultiDirect(std::uint32_t DeviceIndex, std::uint16_t* pDACData,
                                                       std::uint32_t DACDataCount) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (std::uint32_t r = CheckDirect(d)) return r;
    if (DACDataCount == 0) return 0;
    std::uint16_t highest = 0, lastCounts = 0;
    ForEachPair(pDACData, DACDataCount, [&](std::uint16_t channel, std::uint16_t counts) {
      if (channel > highest) highest = channel;
      lastCounts = counts;
    });
    if (highest >= d.ImmDACs) return ERROR_INVALID_ADDRESS;
    if (d.bDACDIOStream) return WriteThroughStream(DeviceIndex, lastCounts);
    std::vector<std::uint8_t> payload((highest / 8 + 1) * kMultiBlock, 0);
    ForEachPair(pDACData, DACDataCount, [&](std::uint16_t channel, std::uint16_t counts) {
      std::uint8_t* block = payload.data() + channel / 8 * kMultiBlock;
      const unsigned k = channel % 8;
      block[0] = static_cast<std::uint8_t>(block[0] | 1u << k);
      block[1 + 2 * k] = static_cast<std::uint8_t>(counts);
      block[2 + 2 * k] = static_cast<std::uint8_t>(counts >> 8);
    });
    return ControlOut(DeviceIndex, kDACWrite, 0, 0, static_cast<std::uint32_t>(payload.size()), payload.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACSetBoardRange(std::uint32_t DeviceIndex, std::uint32_t RangeCode) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.bDACDIOStream) {
      // These boards report their range instead of taking one: the code is not used.
      std::uint8_t answer[2] = {0, 0};
      std::uint32_t length = sizeof answer;
      if (std::uint32_t r = ControlIn(DeviceIndex, kBoardRange, 0, 0, length, answer)) return r;
      if (answer[0] >= 2)
        if (std::uint32_t r = DACDirect(DeviceIndex, 0, answer[1] ? 0x8000 : 0)) return r;
      return ControlOut(DeviceIndex, kBoardRange, 0, 0, 0, nullptr);
    }
    if (d.bDACBoardRange) return ControlOut(DeviceIndex, kBoardRange, static_cast<std::uint16_t>(RangeCode), 0, 0, nullptr);
    return ERROR_BAD_TOKEN_TYPE;
  });
}

}  // namespace kavrix
