// Fast scans: a prepared configuration written once, then repeated one-scan bulk
// acquisitions converted to volts with the library's copy of it. The FastIT family
// scans channels from 0 and starts each scan with a counter edge; the QOR family keeps
// the caller's channels and waits for the application's counter clock.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "analog_in/BulkAcquire.h"
#include "analog_in/ConfigBlock.h"
#include "analog_in/Volts.h"
#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kRequestFastScanSetting = 0xD4;
constexpr std::uint16_t kFastScanSetting = 0x1E;
constexpr std::uint8_t kTriggerKept = 0x10;  // the one trigger bit the setups keep
constexpr std::uint8_t kCounterStartedScan = kTriggerCounter | kTriggerScanMode;
constexpr std::uint32_t kFastITMaxChannels = 64;
constexpr std::uint32_t kScanWaitMs = 1000;
constexpr std::uint32_t kMinBlock = 20;

std::uint32_t CheckFastScanDevice(std::uint32_t& index) {
  if (std::uint32_t r = ValidateDeviceIndex(index)) return r;
  const TDeviceData& d = DeviceTable[index];
  if (!d.bADCBulk || d.ConfigBytes < kMinBlock) return ERROR_BAD_TOKEN_TYPE;
  // Every call of the families writes the block or scans: under a running acquisition
  // either would change or break the stream.
  if (AcquisitionRunning(index)) return ERROR_TOO_MANY_OPEN_FILES;
  return 0;
}

std::uint32_t WriteBlock(std::uint32_t index, std::vector<std::uint8_t>& block) {
  std::uint32_t size = static_cast<std::uint32_t>(block.size());
  return ADC_SetConfig(index, block.data(), &size);
}

// Both copies sized to the device's block (existing bytes kept, new ones zero), and the
// device's block read into the saved one.
std::uint32_t SaveDeviceBlock(std::uint32_t index, std::vector<std::uint8_t>& prepared, std::vector<std::uint8_t>& saved) {
  const std::uint32_t size = DeviceTable[index].ConfigBytes;
  prepared.resize(size, 0);
  saved.resize(size, 0);
  std::uint32_t n = size;
  return ADC_GetConfig(index, saved.data(), &n);
}

// Range bytes and the kept trigger bit from the saved block; scans start on counter 2.
void PrepareCommon(std::vector<std::uint8_t>& prepared, const std::vector<std::uint8_t>& saved) {
  std::copy_n(saved.begin(), kRangeBytes, prepared.begin());
  prepared[kTriggerByte] = static_cast<std::uint8_t>((saved[kTriggerByte] & kTriggerKept) | kCounterStartedScan);
}

// Channels 0 to n - 1.
void SetChannelsFromZero(std::vector<std::uint8_t>& block, std::uint32_t n) {
  block[kChannelByte] = static_cast<std::uint8_t>((n - 1) << 4);
  if (block.size() > kChannelHighByte) block[kChannelHighByte] = static_cast<std::uint8_t>((n - 1) & 0xF0);
}

// Writes the prepared block; a failure puts the saved block back and is returned.
std::uint32_t WritePrepared(std::uint32_t index, std::vector<std::uint8_t>& prepared, std::vector<std::uint8_t>& saved) {
  const std::uint32_t r = WriteBlock(index, prepared);
  if (r != 0) WriteBlock(index, saved);
  return r;
}

std::uint32_t FastScanSetting(std::uint32_t index, std::uint8_t on) {
  return GenericVendorWrite(index, kRequestFastScanSetting, kFastScanSetting, 0, 1, &on);
}

enum class Family { FastIT, QOR };

// One scan of the prepared block, converted with the library's copy of it.
std::uint32_t GetFastScan(std::uint32_t index, Family family, double* pData) {
  const TDeviceData& d = DeviceTable[index];
  const std::vector<std::uint8_t> block = family == Family::FastIT ? d.FastITConfig : d.QOR_FastConfig;
  // Nothing prepared yet: there is no block to scan with.
  if (block.size() < kMinBlock) return ERROR_NOT_READY;
  const std::uint32_t size = d.ConfigBytes;
  const std::uint8_t start = ScanStartChannel(block.data(), size);
  const std::uint8_t end = ScanEndChannel(block.data(), size);
  const std::uint32_t n = static_cast<std::uint8_t>(end - start + 1);
  const std::uint32_t oversample = block[kOversampleByte];
  const std::uint32_t per = oversample + 1;
  std::vector<std::uint16_t> samples(std::size_t{n} * per, 0);
  if (std::uint32_t r = ADC_BulkAcquire(index, static_cast<std::uint32_t>(samples.size() * 2), samples.data())) return r;
  if (family == Family::FastIT) {
    // Counter 2's output goes low, then high: the rising edge starts the scan.
    CTR_8254Mode(index, 0, 2, 0);
    CTR_8254Mode(index, 0, 2, 1);
  }
  if (!AwaitBulkWorker(index, kScanWaitMs)) return ERROR_TIMEOUT;
  std::uint32_t left = 0;
  if (std::uint32_t r = ADC_BulkPoll(index, &left)) return r;
  if (left != 0) return ERROR_HANDLE_EOF;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t channel = start + k;
    const bool firstGroup = (channel >> d.RangeShift) == 0;
    // Conversions right after the multiplexer switches are left out: up to four in the
    // FastIT scan's first range group, one elsewhere (none when there is only one).
    std::uint32_t first = family == Family::FastIT && firstGroup ? 4 : 1;
    first = std::min(first, oversample);
    double sum = 0.0;
    for (std::uint32_t j = first; j <= oversample; ++j) sum += samples[std::size_t{k} * per + j];
    const double average = sum / (oversample - first + 1);
    CallerMemory::Put(pData + channel, CountsToVolts(average, ChannelRangeCode(block.data(), channel, d.RangeShift)));
  }
  return 0;
}

std::uint32_t InitFastIT(std::uint32_t index) {
  if (std::uint32_t r = CheckFastScanDevice(index)) return r;
  TDeviceData& d = DeviceTable[index];
  if (std::uint32_t r = SaveDeviceBlock(index, d.FastITConfig, d.FastITBakConfig)) return r;
  std::vector<std::uint8_t>& block = d.FastITConfig;
  PrepareCommon(block, d.FastITBakConfig);
  block[kOversampleByte] = std::max<std::uint8_t>(d.FastITBakConfig[kOversampleByte], 3);
  SetChannelsFromZero(block, std::min(d.ADCMUXChannels, kFastITMaxChannels));
  if (std::uint32_t r = WritePrepared(index, block, d.FastITBakConfig)) return r;
  if (std::uint32_t r = FastScanSetting(index, 1)) {
    WriteBlock(index, d.FastITBakConfig);
    return r;
  }
  return 0;
}

std::uint32_t ResetFastIT(std::uint32_t index) {
  if (std::uint32_t r = CheckFastScanDevice(index)) return r;
  // Before any init the saved copy is empty and the write answers ERROR_INSUFFICIENT_BUFFER.
  if (std::uint32_t r = WriteBlock(index, DeviceTable[index].FastITBakConfig)) return r;
  return FastScanSetting(index, 0);
}

std::uint32_t GetFastIT(std::uint32_t index, double* pData) {
  if (std::uint32_t r = CheckFastScanDevice(index)) return r;
  return GetFastScan(index, Family::FastIT, pData);
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_InitFastITScanV(std::uint32_t DeviceIndex) {
  return Guard([&] { return InitFastIT(DeviceIndex); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetFastITScanVChannels(std::uint32_t DeviceIndex,
                                                                   std::uint32_t NewChannels) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckFastScanDevice(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.FastITConfig.size() < kMinBlock) return ERROR_NOT_READY;
    // No channels is no scan; wrapped to "all ones" it would name channel 255.
    if (NewChannels == 0) return ERROR_INVALID_PARAMETER;
    SetChannelsFromZero(d.FastITConfig, std::min(NewChannels, d.ADCMUXChannels));
    return WriteBlock(DeviceIndex, d.FastITConfig);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetFastITScanV(std::uint32_t DeviceIndex, double* pData) {
  return Guard([&] { return GetFastIT(DeviceIndex, pData); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_ResetFastITScanV(std::uint32_t DeviceIndex) {
  return Guard([&] { return ResetFastIT(DeviceIndex); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetITScanV(std::uint32_t DeviceIndex, double* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = InitFastIT(DeviceIndex)) return r;
    const std::uint32_t r = GetFastIT(DeviceIndex, pData);
    if (r == 0) return ResetFastIT(DeviceIndex);
    ResetFastIT(DeviceIndex);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_QOR_InitFastScanV(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckFastScanDevice(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (std::uint32_t r = SaveDeviceBlock(DeviceIndex, d.QOR_FastConfig, d.QOR_FastBakConfig)) return r;
    std::vector<std::uint8_t>& block = d.QOR_FastConfig;
    const std::vector<std::uint8_t>& saved = d.QOR_FastBakConfig;
    PrepareCommon(block, saved);
    block[kOversampleByte] = std::max<std::uint8_t>(saved[kOversampleByte], 1);
    block[kChannelByte] = saved[kChannelByte];
    if (block.size() > kChannelHighByte) block[kChannelHighByte] = saved[kChannelHighByte];
    return WritePrepared(DeviceIndex, block, d.QOR_FastBakConfig);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_QOR_GetFastScanV(std::uint32_t DeviceIndex, double* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckFastScanDevice(DeviceIndex)) return r;
    return GetFastScan(DeviceIndex, Family::QOR, pData);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_QOR_ResetFastScanV(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckFastScanDevice(DeviceIndex)) return r;
    return WriteBlock(DeviceIndex, DeviceTable[DeviceIndex].QOR_FastBakConfig);
  });
}

}  // namespace kavrix
