/*
 * Takes one scan of a device's analog inputs by whichever path the device offers, and returns the
 * samples as counts together with the configuration block that describes them. AcquireScan checks
 * the slot and refuses while an acquisition runs. It then tries, in order, the bulk A/D path, the
 * stream device's short bulk acquisition, and the immediate-channel request. The bulk path may
 * start a TTimeoutTriggerThread, which sends a software start if the scan has not come in within
 * the time limit.
 */
#include "analog_in/AcquireScan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "analog_in/BulkAcquire.h"
#include "analog_in/ConfigBlock.h"
#include "core/DeviceTable.h"
#include "core/Transport.h"
#include "kavrix/kavrix.h"
#include "platform/Platform.h"

namespace kavrix {

namespace {

constexpr std::uint8_t kRequestSoftwareStart = 0xBF;  // out: start; in: immediate channels

// A bulk A/D device: arm the scan the block describes and collect it from the pipe.
std::uint32_t BulkDeviceScan(std::uint32_t slot, std::uint8_t* pBlock, std::uint32_t blockBufSize,
                             std::vector<std::uint16_t>& counts, std::uint8_t& start, std::uint8_t& end,
                             std::int32_t timeoutMS) {
  std::uint32_t size = blockBufSize;
  if (std::uint32_t r = ADC_GetConfig(slot, pBlock, &size)) return r;
  // With a time limit, the block keeps its trigger sources and only gains scan mode. Without one,
  // the counter and external triggers are cleared, so neither can start the scan.
  if (timeoutMS != 0)
    pBlock[kTriggerByte] |= kTriggerScanMode;
  else
    pBlock[kTriggerByte] = static_cast<std::uint8_t>((pBlock[kTriggerByte] & ~(kTriggerCounter | kTriggerExternal)) |
                                                     kTriggerScanMode);
  start = ScanStartChannel(pBlock, size);
  end = ScanEndChannel(pBlock, size);
  // The channel count comes from the block's range; for example, channels 2..5 give 4.
  const std::uint32_t n = static_cast<std::uint8_t>(end - start + 1);
  std::uint8_t& oversample = pBlock[kOversampleByte];
  if (oversample == 0) oversample = 1;
  // Oversample 0 is raised to 1, then capped so that the scan holds at most kMaxScanSamples. For
  // example, 16 channels with oversample 100 would need 1616 samples, so oversample becomes 1024 /
  // 16 - 1 = 63, giving exactly 1024.
  if (n * (oversample + 1u) > kMaxScanSamples) oversample = static_cast<std::uint8_t>(kMaxScanSamples / n - 1);
  counts.assign(n * (oversample + 1u), 0);
  if (std::uint32_t r = ADC_SetConfig(slot, pBlock, &size)) return r;
  std::uint8_t arm[4] = {0x05, 0x00, 0x00, 0x00};
  // Arms the scan with the total sample count as the index. The block written just above must
  // already be on the device.
  if (std::uint32_t r = GenericVendorWrite(slot, kRequestADCStart, 0, static_cast<std::uint16_t>(counts.size()),
                                           sizeof arm, arm))
    return r;

  std::unique_ptr<TTimeoutTriggerThread> trigger;
  // With a time limit, the scan waits for its trigger and the thread forces a software start once
  // the limit passes. Otherwise the immediate read is issued at once; its result is ignored, and
  // the word it stores in counts is overwritten by the bulk read.
  if (timeoutMS != 0) {
    trigger = std::make_unique<TTimeoutTriggerThread>();
    trigger->DI = static_cast<std::int32_t>(slot);
    trigger->TimeoutMS = timeoutMS;
    trigger->Start();
  } else {
    std::uint16_t first = 0;
    ADC_GetImmediate(slot, 0, counts.empty() ? &first : counts.data());
  }

  std::uint32_t result = 0;
  auto* bytes = reinterpret_cast<std::uint8_t*>(counts.data());
  const std::uint32_t total = static_cast<std::uint32_t>(counts.size() * 2);
  // Collects total bytes, two per sample, in as many transfers as the pipe needs to deliver them.
  for (std::uint32_t got = 0; got < total;) {
    std::uint32_t n = 0;
    result = BulkTransfer(slot, kADCPipe, bytes + got, total - got, n);
    if (result != 0) break;
    // A transfer that moves nothing would have the loop ask again forever.
    if (n == 0) {
      result = ERROR_HANDLE_EOF;
      break;
    }
    got += n;
  }
  // The thread is stopped and joined before bTimeout is read, so a start it sent in the meantime
  // is seen. A scan that completed only after that forced start reports ERROR_TIMEOUT.
  if (trigger) {
    trigger->TerminateAndWait();
    if (result == 0 && trigger->bTimeout) result = ERROR_TIMEOUT;
  }
  return result;
}

// The stream device: its A/D samples come as frames of a short bulk acquisition.
std::uint32_t StreamDeviceScan(std::uint32_t slot, std::uint8_t* pBlock, std::uint32_t blockBufSize,
                               std::vector<std::uint16_t>& counts, std::uint8_t& start, std::uint8_t& end,
                               std::int32_t timeoutMS) {
  constexpr std::uint32_t kFrames = 64;
  // The worker gets one second by default. The 64 frames are 4 words each, so 512 bytes are
  // requested.
  if (timeoutMS == 0) timeoutMS = 1000;
  std::vector<std::uint16_t> frames(kFrames * 4, 0);
  if (std::uint32_t r = ADC_BulkAcquire(slot, kFrames * 8, frames.data())) return r;
  // The worker writes into `frames`: it must be gone before the buffer is.
  if (!AwaitBulkWorker(slot, static_cast<std::uint32_t>(timeoutMS))) return ERROR_TIMEOUT;
  std::uint32_t left = 0;
  if (std::uint32_t r = ADC_BulkPoll(slot, &left)) return r;
  // Bytes still missing after the worker ended mean the acquisition came up short.
  if (left != 0) return ERROR_HANDLE_EOF;
  start = 0;
  end = 1;
  std::memset(pBlock, 0, blockBufSize);
  // The block is cleared and then read with the device's own block size, its result ignored, so
  // any bytes the device does not fill stay zero.
  std::uint32_t size = DeviceTable[slot].ConfigBytes;
  ADC_GetConfig(slot, pBlock, &size);
  // Oversample 63 tells the caller that each of the two channels has 64 samples. Word 0 of each
  // frame goes to counts[0..63] and word 1 to counts[64..127].
  pBlock[kOversampleByte] = 63;
  counts.resize(2 * kFrames);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    counts[f] = frames[4 * f];
    counts[kFrames + f] = frames[4 * f + 1];
  }
  return 0;
}

// Immediate channels: one read answers every channel, on the fixed 0 to 5 V range.
std::uint32_t ImmediateScan(std::uint32_t slot, std::uint8_t* pBlock, std::vector<std::uint16_t>& counts,
                            std::uint8_t& start, std::uint8_t& end) {
  const std::uint32_t channels = DeviceTable[slot].ImmADCs;
  counts.assign(channels, 0);
  std::uint32_t length = 2 * channels;
  const std::uint32_t result = ControlIn(slot, kRequestSoftwareStart, 0, 0, length, counts.data());
  start = 0;
  end = static_cast<std::uint8_t>(channels - 1);
  // Every range byte set to 2 and oversample 0 describe one sample per channel on the fixed range.
  // Start and end are filled in even when the read failed.
  std::memset(pBlock, 2, kRangeBytes);
  pBlock[kOversampleByte] = 0;
  return result;
}

}  // namespace

void TTimeoutTriggerThread::Execute() {
  bTimeout = false;
  // The limit in performance-counter ticks: 250 ms on a 10 MHz counter is 2,500,000 ticks.
  const std::int64_t limit = static_cast<std::int64_t>(TimeoutMS) * platform::PerformanceFrequency() / 1000;
  const std::int64_t begin = platform::PerformanceCounter();
  do {
    platform::SleepMs(1);
    // If the owner terminates the thread before the limit, it returns without sending a start and
    // bTimeout stays false.
    if (Terminated()) return;
  } while (platform::PerformanceCounter() - begin <= limit);
  // Sent only after the full limit has passed; bTimeout then marks the scan as forced.
  GenericVendorWrite(static_cast<std::uint32_t>(DI), kRequestSoftwareStart, 0, 0, 0, nullptr);
  bTimeout = true;
}

std::uint32_t AcquireScan(std::uint32_t& DeviceIndex, std::uint8_t* pBlock, std::uint32_t BlockBufSize,
                          std::vector<std::uint16_t>& Counts, std::uint8_t& StartChannel, std::uint8_t& EndChannel,
                          std::int32_t TimeoutMS) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  // A scan rewrites the block and reads the pipe a running acquisition streams on: its
  // samples would be mixed into the stream and the stream broken. Refused before any
  // request is sent.
  if (AcquisitionRunning(DeviceIndex)) return ERROR_TOO_MANY_OPEN_FILES;
  const TDeviceData& d = DeviceTable[DeviceIndex];
  // The bulk A/D path is chosen before the stream and immediate paths, so a device with several of
  // these flags takes the first that applies.
  if (d.bADCBulk) return BulkDeviceScan(DeviceIndex, pBlock, BlockBufSize, Counts, StartChannel, EndChannel, TimeoutMS);
  if (d.bADCDIOStream)
    return StreamDeviceScan(DeviceIndex, pBlock, BlockBufSize, Counts, StartChannel, EndChannel, TimeoutMS);
  if (d.ImmADCs > 0) return ImmediateScan(DeviceIndex, pBlock, Counts, StartChannel, EndChannel);
  return ERROR_BAD_TOKEN_TYPE;
}

}  // namespace kavrix
