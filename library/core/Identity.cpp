// Which devices are attached and what they are.
#include <algorithm>
#include <string>
#include <vector>

#include "core/DeviceTable.h"
#include "core/Discovery.h"
#include "core/ExportGuard.h"
#include "core/Identity.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDevices(void) {
  return Guard([&]() -> std::uint32_t {
    DiscoverDevices();
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < kSlotCount; ++i)
      if (ProbeDevice(i) == 0) mask |= 1u << i;
    return mask;
  });
}

namespace {

// The product name as the device reports it: a USB string descriptor in UTF-16LE.
// Returns its length in characters in `chars` and the text in `name`.
std::uint32_t ReadProductName(std::uint32_t slot, std::uint32_t capacity, std::u16string& name, std::uint32_t& chars) {
  // Control transfers carry a 16-bit length; a name is far shorter than that anyway.
  const std::uint64_t units = std::min<std::uint64_t>(std::uint64_t{capacity} + 1, 0x7FFF);
  std::vector<std::uint8_t> buf(units * 2, 0);
  std::uint32_t len = static_cast<std::uint32_t>(buf.size());
  if (std::uint32_t r = ControlIn(slot, 6, 0x0302, 0, len, buf.data())) return r;
  std::uint32_t c = buf[0] / 2;
  if (c > 0) --c;
  chars = c;
  name.clear();
  for (std::uint32_t i = 0; i < c && 2 + 2 * i + 1 < buf.size(); ++i)
    name.push_back(static_cast<char16_t>(buf[2 + 2 * i] | buf[3 + 2 * i] << 8));
  return 0;
}

}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL QueryDeviceInfo(std::uint32_t DeviceIndex, std::uint32_t* pPID,
                                                        std::uint32_t* pNameSize, char* pName,
                                                        std::uint32_t* pDIOBytes, std::uint32_t* pCounters) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ResolveSpecialIndex(DeviceIndex)) return r;
    if (!DeviceTable[DeviceIndex].bGotHandle) DiscoverDevices();
    if (std::uint32_t r = ProbeDevice(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (pPID) CallerMemory::Put(pPID, d.PID);
    if (pDIOBytes) CallerMemory::Put(pDIOBytes, d.DIOBytes);
    if (pCounters) CallerMemory::Put(pCounters, d.Counters);
    if (!pNameSize) return 0;
    if (!d.bGetName) {
      CallerMemory::Put(pNameSize, 0u);
      return 0;
    }
    const std::uint32_t capacity = CallerMemory::Get(pNameSize);
    std::u16string name;
    std::uint32_t c = 0;
    if (std::uint32_t r = ReadProductName(DeviceIndex, capacity, name, c)) return r;
    if (c > 0 && pName) {
      std::string text = platform::WideToAnsi(name);
      text.push_back('\0');
      const std::size_t n = std::min<std::size_t>({capacity, std::size_t{c} + 1, text.size()});
      if (!CallerMemory::Write(pName, text.data(), n)) throw CallerMemoryFault();
    }
    CallerMemory::Put(pNameSize, c);
    return 0;
  });
}

namespace {
constexpr std::uint8_t kEEPROMRequest = 0xA2;
constexpr std::uint16_t kSerialAddress = 0x1DF8;
}  // namespace

std::uint32_t ReadSerialNumber(std::uint32_t deviceIndex, std::uint64_t& serial) {
  if (std::uint32_t r = ValidateDeviceIndex(deviceIndex)) return r;
  std::uint8_t bytes[8] = {};
  std::uint32_t length = sizeof bytes;
  const std::uint32_t r = ControlIn(deviceIndex, kEEPROMRequest, kSerialAddress, 0, length, bytes);
  if (r == 0 && length == sizeof bytes) {
    serial = 0;
    for (int i = 7; i >= 0; --i) serial = serial << 8 | bytes[i];
    if (serial == 0) serial = ~std::uint64_t{0};
    return serial == ~std::uint64_t{0} ? ERROR_NOT_SUPPORTED : 0;
  }
  if (r == 0) return ERROR_GEN_FAILURE;  // a short answer
  // The WinUSB path has mapped its failure already (and marked a device that has gone).
  // The legacy path reports the system's code without looking at it, whatever that
  // code is: a device that has gone must still be marked as vanished.
  if (DeviceTable[deviceIndex].USBDriverType == dtWinUSB) return r;
  platform::SetLastError(r);
  return MapTransferError(deviceIndex);
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ResolveDeviceIndex(std::uint32_t DeviceIndex) {
  return GuardIndex([&]() -> std::uint32_t {
    const std::uint32_t r = ResolveSpecialIndex(DeviceIndex);
    platform::SetLastError(r);
    return r ? 0xFFFFFFFF : DeviceIndex;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDeviceSerialNumber(std::uint32_t DeviceIndex, std::uint64_t* pSerialNumber) {
  return Guard([&]() -> std::uint32_t {
    std::uint64_t serial = 0;
    const std::uint32_t r = ReadSerialNumber(DeviceIndex, serial);
    if (r == 0 || r == ERROR_NOT_SUPPORTED) CallerMemory::Put(pSerialNumber, serial);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDeviceUniqueStr(std::uint32_t DeviceIndex, std::uint32_t* pSize,
                                                           void* pBuffer) {
  return Guard([&]() -> std::uint32_t {
    std::uint64_t serial = 0;
    if (std::uint32_t r = ReadSerialNumber(DeviceIndex, serial)) return r;
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(serial >> (8 * i));
    const std::uint32_t n = std::min<std::uint32_t>(CallerMemory::Get(pSize), sizeof bytes);
    if (!CallerMemory::Write(pBuffer, bytes, n)) throw CallerMemoryFault();
    return 0;
  });
}

}  // namespace kavrix
