/*
 * Enumerates the interface paths of two device classes and claims the lowest free slot for each
 * new device, with a legacy handle or a WinUSB interface. It then closes, rechecks or rediscovers
 * the claimed slots. A slot is free, claimed (bGotHandle), or vanished (bDeviceWasHere alone, kept
 * reserved until it is closed). BindWinUSB must run before DiscoverDevices, or the WinUSB class is
 * not searched.
 */
#include "core/Discovery.h"

#include <atomic>

#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/DeviceClasses.h"

namespace kavrix {

using platform::Host;
using platform::kInvalidHandle;

namespace {

std::atomic<bool> g_winUSBAvailable{false};

// The lowest-numbered Free slot (neither occupied nor reserved by a vanished device).
int FreeSlot() {
  // A vanished device keeps its slot until CloseDevice or ClearDevices clears bDeviceWasHere.
  for (std::uint32_t i = 0; i < kSlotCount; ++i)
    if (!DeviceTable[i].bGotHandle && !DeviceTable[i].bDeviceWasHere) return static_cast<int>(i);
  return -1;
}

bool KnownLegacyPath(const std::string& path) {
  for (const auto& d : DeviceTable)
    if (d.bGotHandle && d.DevPath == path) return true;
  return false;
}

// bOpen false makes the next validation probe the device again. Clearing the D/A flags keeps the
// previous occupant's stream from leaving the slot busy.
void ClearClaimState(TDeviceData& d) {
  d.bGotHandle = true;
  d.bOpen = false;
  // The firmware check is cached per device: a device newly claimed into a slot must
  // not inherit the previous occupant's answer.
  d.bFirmware20 = false;
  d.bDACOpen = false;
  d.bDACClosing = false;
}

// Returns false when the table is full (the pass ends).
bool ClaimLegacy(const std::string& path) {
  // An already claimed path and an unopenable path are both skipped; only a full table ends the
  // pass.
  if (KnownLegacyPath(path)) return true;
  const platform::Handle h = Host().OpenDevicePath(path, true, true);
  if (h == kInvalidHandle) return true;
  const int slot = FreeSlot();
  if (slot < 0) {
    Host().CloseHandle(h);
    return false;
  }
  TDeviceData& d = DeviceTable[slot];
  AddHandleEntry(static_cast<std::uint32_t>(slot), h);
  ClearClaimState(d);
  d.hWinUSBFile = 0;
  d.USBDriverType = GetLegacyDriverType(h);
  d.DevPath = path;
  return true;
}

bool ClaimWinUSB(const std::string& path) {
  const platform::Handle file = Host().OpenDevicePath(path, false, true);
  if (file == kInvalidHandle) return true;
  platform::Handle iface = kInvalidHandle;
  if (!Host().WinUsbInitialize(file, &iface)) {
    Host().CloseHandle(file);
    return true;
  }
  const int slot = FreeSlot();
  if (slot < 0) {
    Host().WinUsbFree(iface);
    Host().CloseHandle(file);
    return false;
  }
  TDeviceData& d = DeviceTable[slot];
  AddHandleEntry(static_cast<std::uint32_t>(slot), iface);
  ClearClaimState(d);
  d.hWinUSBFile = file;
  d.USBDriverType = dtWinUSB;
  return true;
}

}  // namespace

void BindWinUSB() { g_winUSBAvailable = Host().BindWinUsb(); }

bool WinUSBAvailable() { return g_winUSBAvailable; }

std::vector<std::string> ListInterfacePaths(const platform::Guid& guid) { return Host().ListInterfacePaths(guid); }

// Legacy devices are claimed first, so they get the lower slots. A full table ends the legacy
// loop; the WinUSB loop then stops at its first path, which it opens and closes again.
void DiscoverDevices() {
  for (const auto& path : ListInterfacePaths(platform::kLegacyDeviceClass))
    if (!ClaimLegacy(path)) break;
  if (!g_winUSBAvailable) return;
  for (const auto& path : ListInterfacePaths(platform::kWinUsbDeviceClass))
    if (!ClaimWinUSB(path)) break;
}

// Either of the two listed driver versions means dtCyUSB3. A failed query or any other version
// means dtCyUSB2.
TUSBDriverType GetLegacyDriverType(platform::Handle handle) {
  std::uint32_t in = 0, version = 0, returned = 0;
  if (Host().DeviceIoControl(handle, kIoctlDriverVersion, &in, sizeof in, &version, sizeof version, &returned) &&
      (version == 0x01020100 || version == 0x010303E7))
    return dtCyUSB3;
  return dtCyUSB2;
}

// For an unclaimed slot, a vanished one is released and answers 0, and a free one gives
// ERROR_INVALID_HANDLE. A claimed slot has every handle entry freed and becomes free. If that
// throws, the last error (or ERROR_GEN_FAILURE) is returned, but the slot is still marked
// unclaimed.
std::uint32_t CloseDevice(std::uint32_t deviceIndex) {
  if (std::uint32_t r = ResolveSpecialIndex(deviceIndex)) return r;
  TDeviceData& d = DeviceTable[deviceIndex];
  if (!d.bGotHandle) {
    if (!d.bDeviceWasHere) return ERROR_INVALID_HANDLE;
    d.bDeviceWasHere = false;
    return 0;
  }
  std::uint32_t result = 0;
  try {
    // Cleared first, so the closed slot ends free rather than vanished.
    d.bDeviceWasHere = false;
    const bool winusb = d.USBDriverType == dtWinUSB;
    {
      std::lock_guard lock(d.hHandleTableMutex);
      for (const auto& e : d.HandleTable) {
        if (winusb) Host().WinUsbFree(e.hDevice);
        else Host().CloseHandle(e.hDevice);
      }
      d.HandleTable.clear();
    }
    if (winusb) Host().CloseHandle(d.hWinUSBFile);
  } catch (...) {
    result = platform::LastError();
    if (result == 0) result = ERROR_GEN_FAILURE;
  }
  d.hWinUSBFile = 0;
  d.bGotHandle = false;
  return result;
}

// Only a known speed is cached. A failed query, a reply that is not exactly 4 bytes, or any other
// value gives usUnknown and is asked again next time.
TUSBSpeed QueryUSBSpeed(std::uint32_t slot) {
  TDeviceData& d = DeviceTable[slot];
  if (d.USBSpeed != usUnknown) return d.USBSpeed;
  std::uint32_t in = 0, speed = 0, returned = 0;
  if (!Host().DeviceIoControl(GetThreadHandle(slot), kIoctlBusSpeed, &in, sizeof in, &speed, sizeof speed, &returned) ||
      returned != 4)
    return usUnknown;
  if (speed == 1) return d.USBSpeed = usLowFull;
  if (speed == 2) return d.USBSpeed = usHigh;
  return usUnknown;
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_CloseDevice(std::uint32_t DeviceIndex) {
  return Guard([&] { return CloseDevice(DeviceIndex); });
}

// Runs from slot 31 down, and unclaimed slots drop their vanished reservation. Each claimed slot
// whose device has a name is probed, and its string descriptor 2 is read. The export answers 0
// whatever happens.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ClearDevices(void) {
  return Guard([&]() -> std::uint32_t {
    for (std::uint32_t i = kSlotCount; i-- > 0;) {
      TDeviceData& d = DeviceTable[i];
      if (!d.bGotHandle) {
        d.bDeviceWasHere = false;
        continue;
      }
      if (!d.bGetName || ProbeDevice(i) != 0) continue;
      std::uint8_t name[514];
      std::uint32_t len = sizeof name;
      // A device that no longer answers is marked Vanished (the WinUSB path has done
      // so inside the read already).
      if (ControlIn(i, 6, 0x0302, 0, len, name) != 0 && d.bGotHandle) MapTransferError(i);
    }
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_ReloadDeviceLinks(void) {
  return Guard([&]() -> std::uint32_t {
    // The error CloseDevice gives for a free slot is ignored. Afterwards every slot is free, so
    // rediscovery hands out slots from 0 again.
    for (std::uint32_t i = 0; i < kSlotCount; ++i) CloseDevice(i);
    DiscoverDevices();
    return 0;
  });
}

}  // namespace kavrix
