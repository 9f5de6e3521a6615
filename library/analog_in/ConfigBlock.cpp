// The A/D configuration block exports: whole-block read and write, and the patch
// functions that change one setting of the block the device holds.
#include "analog_in/ConfigBlock.h"

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

// Start channel = low nibble of byte 18; with a block longer than 20 bytes, byte 20's low nibble
// supplies bits 4 to 7. Example: byte 18 = 0x53 and byte 20 = 0x21 give 0x13 (19).
std::uint8_t ScanStartChannel(const std::uint8_t* block, std::uint32_t size) {
  std::uint8_t start = block[kChannelByte] & 0x0F;
  if (size > kChannelHighByte) start |= static_cast<std::uint8_t>((block[kChannelHighByte] & 0x0F) << 4);
  return start;
}

// End channel = high nibble of byte 18; byte 20's high nibble stays in place as bits 4 to 7. With
// the same bytes, 0x05 | 0x20 = 0x25 (37).
std::uint8_t ScanEndChannel(const std::uint8_t* block, std::uint32_t size) {
  std::uint8_t end = block[kChannelByte] >> 4;
  if (size > kChannelHighByte) end |= block[kChannelHighByte] & 0xF0;
  return end;
}

std::uint32_t PatchConfig(std::uint32_t slot, const std::function<void(std::vector<std::uint8_t>&)>& change) {
  const std::uint32_t size = DeviceTable[slot].ConfigBytes;
  // Zero-filled, so that bytes a short reply leaves out are written back as 0 rather
  // than as whatever the memory held.
  std::vector<std::uint8_t> block(size, 0);
  std::uint32_t length = size;
  // `length` starts at the full block size and may come back smaller; the vector stays `size`
  // bytes whatever the reply brought.
  if (std::uint32_t r = ControlIn(slot, kRequestReadConfig, 0, 0, length, block.data())) return r;
  change(block);
  // Always `size` bytes, so any byte the reply left out is written back as 0.
  return ControlOut(slot, kRequestWriteConfig, 0, 0, size, block.data());
}

namespace {

// Steps shared by the whole-block read and write: index, capability, caller's size.
std::uint32_t CheckBlockCall(std::uint32_t& index, const std::uint8_t* buf, std::uint32_t* sizeArg) {
  if (std::uint32_t r = ValidateDeviceIndex(index)) return r;
  const std::uint32_t size = DeviceTable[index].ConfigBytes;
  // A device with no configuration block is refused before anything else about the call is looked
  // at.
  if (size == 0) return ERROR_BAD_TOKEN_TYPE;
  // The size is checked before the buffer. A caller can pass a null buffer and a size of 0 to
  // learn the block size: it gets ERROR_INSUFFICIENT_BUFFER with the size written back.
  if (CallerMemory::Get(sizeArg) < size) {
    CallerMemory::Put(sizeArg, size);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (!buf) return ERROR_INVALID_PARAMETER;
  return 0;
}

std::vector<std::uint8_t> ReadCaller(const std::uint8_t* src, std::uint32_t n) {
  std::vector<std::uint8_t> out(n);
  // A fault reading the caller's memory throws rather than returning a partial copy.
  if (!CallerMemory::Read(out.data(), src, n)) throw CallerMemoryFault();
  return out;
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_GetConfig(std::uint32_t DeviceIndex, std::uint8_t* pConfigBuf,
                                                      std::uint32_t* pConfigBufSize) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckBlockCall(DeviceIndex, pConfigBuf, pConfigBufSize)) return r;
    const std::uint32_t size = DeviceTable[DeviceIndex].ConfigBytes;
    std::uint32_t length = size;
    if (std::uint32_t r = ControlIn(DeviceIndex, kRequestReadConfig, 0, 0, length, pConfigBuf)) return r;
    // Reports the device's block size, not the length the reply actually carried.
    CallerMemory::Put(pConfigBufSize, size);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetConfig(std::uint32_t DeviceIndex, std::uint8_t* pConfigBuf,
                                                      std::uint32_t* pConfigBufSize) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckBlockCall(DeviceIndex, pConfigBuf, pConfigBufSize)) return r;
    const std::uint32_t size = DeviceTable[DeviceIndex].ConfigBytes;
    if (std::uint32_t r = ControlOut(DeviceIndex, kRequestWriteConfig, 0, 0, size, pConfigBuf)) return r;
    CallerMemory::Put(pConfigBufSize, size);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_RangeAll(std::uint32_t DeviceIndex, std::uint8_t* pGainCodes,
                                                     std::uint32_t bDifferential) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.ADCChannels == 0 || !BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
    if (!pGainCodes) return ERROR_INVALID_PARAMETER;
    const std::vector<std::uint8_t> codes = ReadCaller(pGainCodes, d.ADCChannels);
    // Each of the ADCChannels codes must be 0 to 7 before anything is sent to the device.
    for (std::uint8_t c : codes)
      if (c > 7) return ERROR_INVALID_DATA;
    if (d.bADCBulk) {
      // The low byte of bDifferential times 8 is ORed into each code. Example: code 5 with
      // bDifferential 1 gives 0x0D.
      const auto diff = static_cast<std::uint8_t>((bDifferential & 0xFF) * 8);
      return PatchConfig(DeviceIndex, [&](std::vector<std::uint8_t>& block) {
        // Bounded by both sizes, so a block shorter than the channel count is patched only as far
        // as it goes.
        for (std::uint32_t i = 0; i < codes.size() && i < block.size(); ++i)
          block[i] = static_cast<std::uint8_t>(codes[i] | diff);
      });
    }
    // The stream device's whole block is its range bytes: written as given.
    const std::vector<std::uint8_t> block = ReadCaller(pGainCodes, d.ConfigBytes);
    // This second read takes ConfigBytes bytes from the caller; only the first ADCChannels of them
    // passed the 0 to 7 check.
    return ControlOut(DeviceIndex, kRequestWriteConfig, 0, 0, d.ConfigBytes, block.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_Range1(std::uint32_t DeviceIndex, std::uint32_t ADChannel,
                                                   std::uint8_t GainCode, std::uint32_t bDifferential) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!BulkOrStream(d)) return ERROR_BAD_TOKEN_TYPE;
    // Channels are counted from 0, so ADChannel must be below ADCChannels.
    if (ADChannel >= d.ADCChannels) return ERROR_INVALID_ADDRESS;
    if (GainCode > 7) return ERROR_INVALID_PARAMETER;
    return PatchConfig(DeviceIndex, [&](std::vector<std::uint8_t>& block) {
      // A channel beyond the block that was read leaves the block unchanged, yet the whole block
      // is still written back.
      if (ADChannel < block.size()) block[ADChannel] = static_cast<std::uint8_t>(GainCode | (bDifferential & 0xFF) * 8);
    });
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_ADMode(std::uint32_t DeviceIndex, std::uint8_t TriggerMode,
                                                   std::uint8_t CalMode) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    // Apart from 0, only odd values are accepted: bit 0 set with any mix of bit 1 (reference) and
    // bit 2 (bipolar). TriggerMode goes in unchecked.
    if (CalMode != 0 && CalMode != 1 && CalMode != 3 && CalMode != 5 && CalMode != 7) return ERROR_INVALID_PARAMETER;
    return PatchConfig(DeviceIndex, [&](std::vector<std::uint8_t>& block) {
      block[kCalByte] = CalMode;
      block[kTriggerByte] = TriggerMode;
    });
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetScanLimits(std::uint32_t DeviceIndex, std::uint32_t StartChannel,
                                                          std::uint32_t EndChannel) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    // Needs StartChannel ≤ EndChannel < ADCMUXChannels; equal values scan a single channel.
    if (StartChannel > EndChannel || EndChannel >= d.ADCMUXChannels) return ERROR_INVALID_PARAMETER;
    return PatchConfig(DeviceIndex, [&](std::vector<std::uint8_t>& block) {
      // This layout is the inverse of ScanStartChannel and ScanEndChannel. Example: start 19 and
      // end 37 give byte 18 = 0x53 and byte 20 = 0x21.
      if (block.size() > kChannelHighByte) {
        block[kChannelByte] = static_cast<std::uint8_t>((StartChannel & 0x0F) | (EndChannel & 0x0F) << 4);
        block[kChannelHighByte] = static_cast<std::uint8_t>((EndChannel & 0xF0) | StartChannel >> 4);
      } else {
        // A block of 20 bytes or fewer has only byte 18: start in the low nibble, end in the high
        // nibble. Example: start 2 and end 7 give 0x72.
        block[kChannelByte] = static_cast<std::uint8_t>(StartChannel | EndChannel << 4);
      }
    });
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetOversample(std::uint32_t DeviceIndex, std::uint8_t Oversample) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    // Every value 0 to 255 is written as given; no range check applies here.
    return PatchConfig(DeviceIndex, [&](std::vector<std::uint8_t>& block) { block[kOversampleByte] = Oversample; });
  });
}

// Kept for applications that call them; the devices start and stop by themselves.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_Start(std::uint32_t) { return ERROR_NOT_SUPPORTED; }
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_Stop(std::uint32_t) { return ERROR_NOT_SUPPORTED; }

}  // namespace kavrix
