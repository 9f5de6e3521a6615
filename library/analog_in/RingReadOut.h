// Taking whole scans out of the ring as volts, straight into the caller's array.
#pragma once

#include <cstdint>

#include "analog_in/RingAcquire.h"
#include "analog_in/Volts.h"
#include "core/DeviceTable.h"

namespace kavrix {

// How the samples of one scan lie in the ring.
struct ScanLayout {
  bool stream = false;
  std::uint32_t start = 0;       // s
  std::uint32_t end = 0;         // e
  std::uint32_t perChannel = 1;  // S
  std::uint32_t channels = 0;    // C
  std::uint32_t mux = 0;
  std::uint32_t Samples() const { return channels * perChannel; }  // W
  std::uint32_t ValuesPerScan() const { return stream ? 3 : channels; }
  std::uint32_t After(std::uint32_t c) const { return c == end ? start : (c + 1) % mux; }
};

// The layout the configuration block describes on this device.
ScanLayout LayoutOf(const TDeviceData& d, const std::uint8_t* block);

// The conversion of one read: the scans' layout and the range of each of their channels.
class RingVolts {
 public:
  RingVolts(const TDeviceData& d, const std::uint8_t* block, const ScanLayout& l);
  // Converts `scans` whole scans that lie in `p` into `out`.
  void Convert(const std::uint16_t* p, std::uint64_t scans, double* out) const;

 private:
  static const std::uint8_t* RangesOf(const TDeviceData& d, const std::uint8_t* block, const ScanLayout& l,
                                      std::uint8_t* ranges);
  ScanLayout l_;
  std::uint8_t ranges_[ChannelVolts::kMaxChannels] = {};
  ChannelVolts single_;  // the counts of scans with one sample per channel
};

// Takes `scans` whole scans from the read position on, wrapping at the ring's end, and
// writes their values to the caller's `out` (through CallerMemory; a fault throws
// CallerMemoryFault). The read position moves past them first. False when the writer
// may have overwritten samples before they were converted: the values of the blocks
// before are written by then, the rest not.
bool ReadOutScans(TRingAcqData& ring, const ScanLayout& l, const RingVolts& volts, std::uint64_t scans,
                  double* out);

}  // namespace kavrix
