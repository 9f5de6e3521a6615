// The one-shot analog reads: a software start, scans as counts or volts (optionally
// waiting for a hardware start), one channel, and the internal calibration inputs.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "analog_in/AcquireScan.h"
#include "analog_in/BulkAcquire.h"
#include "analog_in/ConfigBlock.h"
#include "analog_in/Volts.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

// One scan taken by AcquireScan. The counts hold Oversample()+1 consecutive samples per channel,
// channel by channel from start, and the block is the configuration the scan used.
struct Scan {
  std::uint8_t block[kScanBlockBufSize] = {};
  std::vector<std::uint16_t> counts;
  std::uint8_t start = 0;
  std::uint8_t end = 0;

  std::uint32_t Oversample() const { return block[kOversampleByte]; }
  // Channels whose samples all arrived; none when the range runs backwards.
  std::uint32_t Channels() const {
    if (end < start) return 0;
    const std::uint32_t wanted = end - start + 1u;
    // A channel counts only when all its samples are present: 10 counts with an oversample byte of
    // 3 (4 per channel) give 2 channels.
    const std::size_t available = counts.size() / (Oversample() + 1);
    return static_cast<std::uint32_t>(std::min<std::size_t>(wanted, available));
  }
  // Sum of samples 1..N of channel k: sample 0 follows the multiplexer switch and is
  // left out.
  std::uint64_t Sum(std::uint32_t k) const {
    const std::uint32_t per = Oversample() + 1;
    std::uint64_t sum = 0;
    for (std::uint32_t j = 1; j < per; ++j) sum += counts[k * per + j];
    return sum;
  }
};

// What a channel outside the scanned range reads as: the quiet NaN with the sign bit set.
const double kNoReading = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});

// Returns AcquireScan's error code unchanged. The counts, start and end are only meaningful when
// it is 0, or for a timeout that VoltsOf still reads.
std::uint32_t RunScan(std::uint32_t& index, std::int32_t timeoutMS, Scan& s) {
  return AcquireScan(index, s.block, sizeof s.block, s.counts, s.start, s.end, timeoutMS);
}

// Rounded to nearest, halves to even.
std::uint16_t RoundedMean(std::uint64_t sum, std::uint32_t n) {
  // The mean of the n samples that Sum adds: for n = 4, a sum of 10 gives 2.5, which rounds to 2,
  // and a sum of 14 gives 3.5, which rounds to 4.
  std::uint64_t q = sum / n;
  const std::uint64_t twice = 2 * (sum % n);
  if (twice > n || (twice == n && (q & 1))) ++q;
  return static_cast<std::uint16_t>(q);
}

std::vector<std::uint16_t> CountsOf(const Scan& s) {
  std::vector<std::uint16_t> out(s.Channels());
  const std::uint32_t n = s.Oversample();
  // With an oversample byte of 0 each channel has a single sample, taken as it is. Otherwise the
  // mean covers samples 1..n, which is n values.
  for (std::uint32_t k = 0; k < out.size(); ++k) out[k] = n ? RoundedMean(s.Sum(k), n) : s.counts[k];
  return out;
}

std::vector<double> VoltsOf(const Scan& s, const TDeviceData& d) {
  std::vector<double> out(s.Channels());
  const std::uint32_t n = s.Oversample();
  for (std::uint32_t k = 0; k < out.size(); ++k) {
    if (n == 0) {
      // 32768 counts give 2.5 V, whatever range the block sets.
      out[k] = s.counts[k] * 5.0 / 65536.0;  // immediate channels: always 0 to 5 V
      continue;
    }
    const std::uint32_t channel = s.start + k;
    const std::uint8_t range = ChannelRangeCode(s.block, channel, d.RangeShift);
    // The average over the n samples after the first goes through the channel's own range code.
    out[k] = CountsToVolts(static_cast<double>(s.Sum(k)) / n, range);
    if (d.ImmADCPostScale != 1.0) out[k] *= d.ImmADCPostScale;
  }
  return out;
}

template <typename T>
void WriteByChannel(T* pBuf, const Scan& s, const std::vector<T>& values) {
  // The caller's array is indexed by channel number, so entries below start and beyond the last
  // delivered channel are not written.
  for (std::uint32_t k = 0; k < values.size(); ++k) CallerMemory::Put(pBuf + s.start + k, values[k]);
}

std::uint32_t ScanCounts(std::uint32_t index, std::uint16_t* pBuf, std::int32_t timeoutMS) {
  Scan s;
  if (std::uint32_t r = RunScan(index, timeoutMS, s)) return r;
  WriteByChannel(pBuf, s, CountsOf(s));
  return 0;
}

// Volts are delivered also when a triggered scan had to be started by software.
std::uint32_t ScanVolts(std::uint32_t& index, std::int32_t timeoutMS, Scan& s, std::vector<double>& volts) {
  const std::uint32_t r = RunScan(index, timeoutMS, s);
  // The error code is still returned with the volts. With a timeout of 0, volts are produced only
  // on success.
  if (r == 0 || (timeoutMS != 0 && r == ERROR_TIMEOUT)) volts = VoltsOf(s, DeviceTable[index]);
  return r;
}

std::uint32_t ScanVoltsOut(std::uint32_t index, double* pBuf, std::int32_t timeoutMS) {
  Scan s;
  std::vector<double> volts;
  const std::uint32_t r = ScanVolts(index, timeoutMS, s, volts);
  // Writes whatever ScanVolts produced, even with a nonzero code. An empty result writes nothing.
  WriteByChannel(pBuf, s, volts);
  return r;
}

// A zero or negative limit becomes 1 ms (-5 gives 1), so the trigger exports never pass 0, which
// the scan helpers treat as the plain software-started scan.
std::int32_t TriggerLimit(std::int32_t timeoutMS) { return timeoutMS <= 0 ? 1 : timeoutMS; }

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetImmediate(std::uint32_t DeviceIndex, std::uint32_t Channel,
                                                         std::uint16_t* pBuf) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
    // The caller's cell is written before any device request, so an unwritable pointer fails with
    // ERROR_NOACCESS without touching the device.
    if (!CallerMemory::WriteValue(pBuf, std::uint16_t{0})) return ERROR_NOACCESS;
    return GenericVendorWrite(DeviceIndex, 0xBF, 0, static_cast<std::uint16_t>(Channel), 0, nullptr);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetScan(std::uint32_t DeviceIndex, std::uint16_t* pBuf) {
  return Guard([&] { return ScanCounts(DeviceIndex, pBuf, 0); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetScanV(std::uint32_t DeviceIndex, double* pBuf) {
  return Guard([&] { return ScanVoltsOut(DeviceIndex, pBuf, 0); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetTrigScan(std::uint32_t DeviceIndex, std::uint16_t* pBuf,
                                                        std::int32_t TimeoutMS) {
  return Guard([&] { return ScanCounts(DeviceIndex, pBuf, TriggerLimit(TimeoutMS)); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetTrigScanV(std::uint32_t DeviceIndex, double* pBuf,
                                                         std::int32_t TimeoutMS) {
  return Guard([&] { return ScanVoltsOut(DeviceIndex, pBuf, TriggerLimit(TimeoutMS)); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetChannelV(std::uint32_t DeviceIndex, std::uint32_t ChannelIndex,
                                                        double* pVolts) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    std::uint32_t channels = d.ImmADCs;
    // Bulk and stream devices allow any multiplexed channel. Devices with only immediate inputs
    // allow ImmADCs of them, and devices with neither are refused.
    if (d.bADCBulk || d.bADCDIOStream) channels = d.ADCMUXChannels;
    else if (channels == 0) return ERROR_BAD_TOKEN_TYPE;
    if (ChannelIndex >= channels) return ERROR_INVALID_INDEX;
    Scan s;
    std::vector<double> volts;
    if (std::uint32_t r = ScanVolts(DeviceIndex, 0, s, volts)) return r;
    // A channel outside the scanned range reads as a quiet NaN; channels the block
    // names beyond the device's own are simply not kept.
    double v = kNoReading;
    // Checking ChannelIndex >= start first keeps the unsigned subtraction from wrapping.
    if (ChannelIndex >= s.start && ChannelIndex - s.start < volts.size()) v = volts[ChannelIndex - s.start];
    CallerMemory::Put(pVolts, v);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetCalRefV(std::uint32_t DeviceIndex, std::uint32_t CalRefIndex,
                                                       double* pRefLevel) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bADCBulk || d.ConfigBytes < 20) return ERROR_BAD_TOKEN_TYPE;
    // Checked before the block is read and rewritten, not only by the scan.
    if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
    std::uint8_t saved[kScanBlockBufSize] = {};
    std::uint32_t size = d.ConfigBytes;
    // The current block is saved so the reference setup below can be undone. Each exit after this
    // point calls restore.
    if (std::uint32_t r = ADC_GetConfig(DeviceIndex, saved, &size)) return r;
    auto restore = [&] {
      std::uint32_t n = d.ConfigBytes;
      ADC_SetConfig(DeviceIndex, saved, &n);
    };
    std::uint8_t work[kScanBlockBufSize] = {};
    work[0] = saved[0];
    const bool bipolar = saved[0] & 0x01;
    // The reference index and the bipolar bit of byte 0 choose one of four calibration-byte
    // values. Every other byte of the work block stays 0.
    if (CalRefIndex == 0) work[kCalByte] = bipolar ? 5 : 1;
    else if (CalRefIndex == 1) work[kCalByte] = bipolar ? 7 : 3;
    else {
      restore();
      return ERROR_INVALID_INDEX;
    }
    // 256 samples per channel: the reading is the mean of the last 255.
    work[kOversampleByte] = 255;
    // size goes in by pointer, so it is set afresh before this call.
    size = d.ConfigBytes;
    ADC_SetConfig(DeviceIndex, work, &size);
    Scan s;
    std::vector<double> volts;
    if (std::uint32_t r = ScanVolts(DeviceIndex, 0, s, volts)) {
      restore();
      return r;
    }
    restore();
    // The reference reads as channel 0's volts only when the scan began at channel 0 and delivered
    // it. Otherwise the NaN is stored.
    const double level = (s.start == 0 && !volts.empty()) ? volts[0] : kNoReading;
    CallerMemory::Put(pRefLevel, level);
    return 0;
  });
}

}  // namespace kavrix
