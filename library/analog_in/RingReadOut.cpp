#include "analog_in/RingReadOut.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "analog_in/ConfigBlock.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

// True when the samples read out (from read total `from` on) may have been overwritten
// meanwhile: a block the writer had begun reaches them.
bool Overrun(const TRingAcqData& ring, std::uint64_t from) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return ring.WriteEnd.load(std::memory_order_relaxed) > from + ring.RingBuffer.size();
}

}  // namespace

ScanLayout LayoutOf(const TDeviceData& d, const std::uint8_t* block) {
  ScanLayout l;
  if (d.bADCDIOStream) {
    // Frames of four words: channel 0, channel 1, then a 32-bit value high half first.
    l.stream = true;
    l.start = 0, l.end = 3, l.perChannel = 1, l.channels = 4, l.mux = 4;
    return l;
  }
  l.mux = d.ADCMUXChannels ? d.ADCMUXChannels : 1;
  l.start = ScanStartChannel(block, d.ConfigBytes);
  l.end = ScanEndChannel(block, d.ConfigBytes);
  l.perChannel = block[kOversampleByte] + 1u;
  // A scan whose end lies below its start wraps through the last multiplexed channel.
  l.channels = l.end >= l.start ? l.end - l.start + 1 : l.mux - l.start + l.end + 1;
  return l;
}

RingVolts::RingVolts(const TDeviceData& d, const std::uint8_t* block, const ScanLayout& l)
    : l_(l), single_(RangesOf(d, block, l, ranges_), l.stream ? 2 : l.channels) {}

const std::uint8_t* RingVolts::RangesOf(const TDeviceData& d, const std::uint8_t* block, const ScanLayout& l,
                                        std::uint8_t* ranges) {
  std::uint32_t c = l.start;
  for (std::uint32_t i = 0; i < l.channels && i < ChannelVolts::kMaxChannels; ++i, c = l.After(c))
    ranges[i] = ChannelRangeCode(block, c, d.RangeShift);
  return ranges;
}

void RingVolts::Convert(const std::uint16_t* p, std::uint64_t scans, double* out) const {
  if (l_.stream) {
    // Channel 0 and channel 1, then the 32-bit value high half first.
    for (std::uint64_t k = 0; k < scans; ++k, p += 4, out += 3) {
      out[0] = single_.Convert(p[0], 0);
      out[1] = single_.Convert(p[1], 1);
      out[2] = static_cast<double>(static_cast<std::uint32_t>(p[2]) << 16 | p[3]);
    }
  } else if (l_.perChannel == 1) {
    // A count is its own average: the multiply-add of its channel.
    single_.Convert(p, scans * l_.channels, out);
  } else {
    for (std::uint64_t k = 0; k < scans; ++k) {
      for (std::uint32_t i = 0; i < l_.channels; ++i) {
        std::uint32_t sum = 0;
        for (std::uint32_t j = 0; j < l_.perChannel; ++j) sum += *p++;
        *out++ = CountsToVolts(static_cast<double>(sum) / l_.perChannel, ranges_[i]);
      }
    }
  }
}

bool ReadOutScans(TRingAcqData& ring, const ScanLayout& l, const RingVolts& volts, std::uint64_t scans,
                  double* out) {
  // Blocks small enough for any caller's stack, large enough that the copy to the
  // caller (a system call per block) weighs little per value.
  constexpr std::uint32_t kValues = 2048, kSamples = 4096;
  std::uint16_t samples[kSamples];
  double values[kValues];

  const std::uint64_t L = ring.RingBuffer.size();
  const std::uint64_t W = l.Samples(), V = l.ValuesPerScan();
  std::uint64_t at = ring.iNextRead.load(std::memory_order_relaxed);
  const std::uint64_t from = ring.TotalRead;
  // The samples are the reader's from now on, whatever becomes of their values.
  ring.iNextRead.store(static_cast<std::uint32_t>((at + scans * W) % L), std::memory_order_relaxed);
  ring.TotalRead += scans * W;

  const std::uint64_t perBlock = std::max<std::uint64_t>(1, std::min(kValues / V, kSamples / W));
  for (std::uint64_t done = 0; done < scans;) {
    const std::uint64_t k = std::min(perBlock, scans - done), n = k * W;
    const std::uint16_t* p = ring.RingBuffer.data() + at;
    if (at + n > L) {
      // These scans run over the ring's end: their samples are put together first, in
      // two moves (on the heap only for a scan larger than the block on the stack).
      std::uint16_t* joined = samples;
      if (n > kSamples) {
        ring.Scans.resize(n);
        joined = ring.Scans.data();
      }
      const std::uint64_t first = L - at;
      std::memcpy(joined, p, first * 2);
      std::memcpy(joined + first, ring.RingBuffer.data(), (n - first) * 2);
      p = joined;
    }
    volts.Convert(p, k, values);
    // Only this block's samples matter now: those before it are checked and written.
    if (Overrun(ring, from + done * W)) return false;
    if (!CallerMemory::Write(out, values, k * V * sizeof(double))) throw CallerMemoryFault();
    out += k * V;
    at = (at + n) % L;
    done += k;
  }
  return true;
}

}  // namespace kavrix
