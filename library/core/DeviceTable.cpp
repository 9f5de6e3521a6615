/*
 * Turns device index arguments into slots and probes a claimed slot: the product ID from the USB
 * device descriptor, capability fields reset, the plug-and-play record read, the capability table
 * applied. A probed slot keeps bOpen, so later validations of it send nothing until a new claim
 * clears the flag.
 */
#include "core/DeviceTable.h"

#include <cstring>

#include "core/Transport.h"
#include "kavrix/kavrix_errors.h"

namespace kavrix {

std::array<TDeviceData, kSlotCount> DeviceTable;

// An ordinary index is only range-checked. kDeviceIndexFirst becomes the lowest claimed slot.
// kDeviceIndexOnly needs exactly one claimed slot, else it gives ERROR_DUP_NAME with `index`
// already rewritten: with slots 2 and 5 claimed, it becomes 2 and then fails at 5.
std::uint32_t ResolveSpecialIndex(std::uint32_t& index) {
  if (index != kDeviceIndexOnly && index != kDeviceIndexFirst) return index >= kSlotCount ? ERROR_INVALID_INDEX : 0;
  const std::uint32_t wanted = index;
  for (std::uint32_t i = 0; i < kSlotCount; ++i) {
    if (!DeviceTable[i].bGotHandle) continue;
    // Still equal to the special value means no slot has been found yet, since slot numbers are
    // below 32.
    if (index == wanted) {
      index = i;
      if (wanted == kDeviceIndexFirst) return 0;
    } else {
      return ERROR_DUP_NAME;
    }
  }
  return index == wanted ? ERROR_FILE_NOT_FOUND : 0;
}

namespace {

// Step 4 of the probe: every capability back to its value for an unknown product.
void ResetCapabilities(TDeviceData& d) {
  d.DIOBytes = d.DIOConfigBits = d.Counters = d.Tristates = d.ConfigBytes = 0;
  d.ImmDACs = d.ImmADCs = d.ADCChannels = d.ADCMUXChannels = d.StreamingBlockSizeFloor = d.WDGBytes = 0;
  d.FlashSectors = 0;
  d.RootClock = 0.0;
  d.ImmADCPostScale = 1.0;
  d.StreamingBlockSize = 0x7C00;
  d.RangeShift = 0;
  d.USBSpeed = usUnknown;
  d.bGetName = d.bGateSelectable = d.bDACBoardRange = d.bDACChannelCal = d.bDACStream = false;
  d.bDACDIOStream = d.bDACSlowWaveStream = d.bADCBulk = d.bADCDIOStream = d.bDIOStream = false;
  d.bDIODebounce = d.bDIOSPI = d.bSetCustomClocks = d.bClearFIFO = false;
  d.ADCWorker = nullptr;
  d.ADCContAcqWorker = nullptr;
  d.ADCContBufWorker = nullptr;
  d.pRingAcqData = nullptr;
  // A device newly probed in the slot has no fast scan prepared: the copies of a device
  // that held the slot before must not be scanned with or written back to it.
  d.FastITConfig.clear();
  d.FastITBakConfig.clear();
  d.QOR_FastConfig.clear();
  d.QOR_FastBakConfig.clear();
}

std::uint32_t ReadDeviceDescriptor(std::uint32_t slot, std::uint8_t (&desc)[18]) {
  TDeviceData& d = DeviceTable[slot];
  switch (d.USBDriverType) {
    case dtWinUSB: {
      std::uint32_t got = 0;
      if (!platform::Host().WinUsbGetDescriptor(GetThreadHandle(slot), 1, 0, 0x0409, desc, sizeof desc, &got))
        return MapTransferError(slot);
      return 0;
    }
    case dtCyUSB2:
    case dtCyUSB3: {
      std::uint32_t len = sizeof desc;
      // The standard GET_DESCRIPTOR request for the device descriptor; an answer shorter than 18
      // bytes counts as ERROR_READ_FAULT.
      std::uint32_t r = LegacyControlIn(slot, 0x80, 6, 0x0100, 0, len, desc);
      if (r == 0 && len < sizeof desc) r = ERROR_READ_FAULT;
      return r;
    }
    default: return 0;
  }
}

}  // namespace

// A probe that fails leaves bOpen false and PID at 0xFFFFFFFF, so the next validation probes
// again.
std::uint32_t ProbeDevice(std::uint32_t slot) {
  TDeviceData& d = DeviceTable[slot];
  if (!d.bGotHandle) return d.bDeviceWasHere ? ERROR_DEVICE_REMOVED : ERROR_FILE_NOT_FOUND;
  if (d.bOpen) return 0;
  d.PID = 0xFFFFFFFF;
  std::uint8_t desc[18] = {};
  if (d.USBDriverType == dtWinUSB || d.USBDriverType == dtCyUSB2 || d.USBDriverType == dtCyUSB3) {
    if (std::uint32_t r = ReadDeviceDescriptor(slot, desc)) return r;
    // idProduct, little-endian at bytes 10 and 11 of the standard device descriptor.
    d.PID = static_cast<std::uint32_t>(desc[10] | desc[11] << 8);
  } else {
    d.PID = 0;
  }
  ResetCapabilities(d);
  ReadPNPData(slot);
  ApplyCapabilities(d);
  // A row that sets no config bit count gets one per DIO byte: 0x8002 gets 6.
  if (d.DIOConfigBits == 0) d.DIOConfigBits = d.DIOBytes;
  d.LastDIOData.resize(d.DIOBytes, 0);
  d.bOpen = true;
  return 0;
}

std::uint32_t ValidateDeviceIndex(std::uint32_t& index) {
  if (std::uint32_t r = ResolveSpecialIndex(index)) return r;
  return ProbeDevice(index);
}

// Only a yes is cached; a no or a failed transfer is asked again on every call.
std::uint32_t CheckFirmware20(std::uint32_t slot) {
  TDeviceData& d = DeviceTable[slot];
  if (d.bFirmware20) return 0;
  std::uint8_t answer[3] = {};
  std::uint32_t len = sizeof answer;
  if (std::uint32_t r = LegacyControlIn(slot, 0xC0, 0xA3, 0x8000, 1, len, answer)) return r;
  if (len >= 3 && answer[0] != 0xFF && answer[0] >= 3 && (answer[2] & 0x02)) {
    d.bFirmware20 = true;
    return 0;
  }
  return ERROR_NOT_SUPPORTED;
}

// PNPSize 0 means no record. It is cleared first, so older firmware, a failed read or a size byte
// of 0xFF all leave the record absent.
void ReadPNPData(std::uint32_t slot) {
  TDeviceData& d = DeviceTable[slot];
  d.PNPData.PNPSize = 0;
  if (CheckFirmware20(slot) != 0) return;
  std::uint32_t len = sizeof(TPNPData);
  if (LegacyControlIn(slot, 0xC0, 0x3F, 0, 0, len, &d.PNPData) != 0 || d.PNPData.PNPSize == 0xFF)
    d.PNPData.PNPSize = 0;
}

// PNPSize counts the size byte too: with PNPSize 4, offsets 0 to 3 (size, Rev, nADCConfigBytes)
// are present and nDIOControlBytes at 4 is not.
bool PNPFieldPresent(std::uint32_t slot, std::size_t offset) { return offset < DeviceTable[slot].PNPData.PNPSize; }

}  // namespace kavrix
