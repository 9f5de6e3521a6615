// Digital features of the newer firmware: input debounce configuration, input latches,
// automatic bit mapping and PWM tables. The library checks lengths and frames the
// tables; what they mean is the device's business.
#include <algorithm>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "digital/CallerBytes.h"
#include "digital/ConfigRequest.h"

namespace kavrix {

namespace {
constexpr std::uint16_t kDebounceConfig = 0x51;
constexpr std::uint16_t kLatchDivisor = 0x63;
constexpr std::uint16_t kPWM = 0x71;
constexpr std::uint16_t kAutomapTable = 0x81;
constexpr std::uint16_t kAutomapClear = 0x82;
constexpr std::uint16_t kAutomapEntry = 0x84;
constexpr std::uint8_t kLatchRead = 0x14;
constexpr std::uint8_t kDebouncedRead = 0x15;
constexpr std::uint32_t kMaxDebounceConfig = 1024;
constexpr std::uint32_t kMaxAutomapTable = 64;
constexpr std::uint32_t kMaxPWMTable = 16;
constexpr std::uint8_t kPWMRecordTag = 0x64;

using ByteVec = std::vector<std::uint8_t>;

// A table of 2-byte entries: too long is refused, an odd length loses its last byte
// and the caller learns it through *pLength. 0 or an error code.
std::uint32_t EvenTableLength(std::uint32_t* pLength, std::uint32_t max, std::uint32_t& n) {
  if (!CallerMemory::ReadValue(n, pLength)) return ERROR_NOACCESS;
  if (n > max) return ERROR_BAD_LENGTH;
  if (n % 2) {
    --n;
    if (!CallerMemory::WriteValue(pLength, n)) return ERROR_NOACCESS;
  }
  return 0;
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Deb_SetConfig(std::uint32_t DeviceIndex, void* pConfig,
                                                          std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    std::uint32_t n = 0;
    if (!CallerMemory::ReadValue(n, pLength)) return ERROR_NOACCESS;
    if (n > kMaxDebounceConfig) return ERROR_BAD_LENGTH;
    auto config = TryCallerBytes(pConfig, n);
    if (!config) return ERROR_NOACCESS;
    return SendConfig(DeviceIndex, kDebounceConfig, *config);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Deb_ReadAll(std::uint32_t DeviceIndex, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    const std::uint32_t D = DeviceTable[DeviceIndex].DIOBytes;
    // Copied in first so that a bad buffer is found before the device is asked.
    auto buf = TryCallerBytes(pData, D);
    if (!buf) return ERROR_NOACCESS;
    std::uint32_t length = D;
    if (std::uint32_t r = ControlIn(DeviceIndex, kDebouncedRead, 0, 0, length, buf->data())) return r;
    return CallerMemory::Write(pData, buf->data(), length) ? 0 : ERROR_NOACCESS;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Latch_SetDivisor(std::uint32_t DeviceIndex, std::uint8_t* pDivisor) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    std::uint8_t divisor = 0;
    if (!CallerMemory::ReadValue(divisor, pDivisor)) return ERROR_NOACCESS;
    return SendConfig(DeviceIndex, kLatchDivisor, {divisor});
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Latch_Reset(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    // Reading the latches is what clears them.
    ByteVec buf(3 * DeviceTable[DeviceIndex].DIOBytes);
    std::uint32_t length = static_cast<std::uint32_t>(buf.size());
    return ControlIn(DeviceIndex, kLatchRead, 0, 0, length, buf.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Latch_Read(std::uint32_t DeviceIndex, void* pOut1, void* pOut2,
                                                       void* pOut3, std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    const std::uint32_t D = DeviceTable[DeviceIndex].DIOBytes;
    std::uint32_t wanted = 0;
    if (!CallerMemory::ReadValue(wanted, pLength)) return ERROR_NOACCESS;
    const std::uint32_t n = std::min(wanted, D);
    void* outs[3] = {pOut1, pOut2, pOut3};
    ByteVec buf(3 * D, 0);
    // Proves the three outputs readable before the latches are read (and cleared).
    for (int i = 0; i < 3; ++i)
      if (!CallerMemory::Read(buf.data() + i * D, outs[i], n)) return ERROR_NOACCESS;
    std::uint32_t length = 3 * D;
    if (std::uint32_t r = ControlIn(DeviceIndex, kLatchRead, 0, 0, length, buf.data())) return r;
    if (length < 3 * D) return ERROR_INVALID_DATA;
    // The device sends block 0 first, but block 1 is what applications ask for first.
    static constexpr int kBlockOf[3] = {1, 2, 0};
    for (int i = 0; i < 3; ++i)
      if (!CallerMemory::Write(outs[i], buf.data() + kBlockOf[i] * D, n)) return ERROR_NOACCESS;
    return CallerMemory::WriteValue(pLength, D) ? 0 : ERROR_NOACCESS;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Automap_ClearTable(std::uint32_t DeviceIndex) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    return SendConfig(DeviceIndex, kAutomapClear, {});
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Automap_SetTable(std::uint32_t DeviceIndex, void* pTable,
                                                             std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    std::uint32_t n = 0;
    if (std::uint32_t r = EvenTableLength(pLength, kMaxAutomapTable, n)) return r;
    auto table = TryCallerBytes(pTable, n);
    if (!table) return ERROR_NOACCESS;
    return SendConfig(DeviceIndex, kAutomapTable, *table);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Automap_AddEntry(std::uint32_t DeviceIndex, void* pEntry) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    auto entry = TryCallerBytes(pEntry, 2);
    if (!entry) return ERROR_NOACCESS;
    return SendConfig(DeviceIndex, kAutomapEntry, *entry);
  });
}

// No firmware sets the automap tick divisor from the host.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Automap_SetTickDivisor(std::uint32_t) { return ERROR_NOT_SUPPORTED; }

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_PWM_Start(std::uint32_t DeviceIndex, void* pTable, std::uint32_t* pLength) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = CheckNewerFirmware(DeviceIndex)) return r;
    std::uint32_t n = 0;
    if (std::uint32_t r = EvenTableLength(pLength, kMaxPWMTable, n)) return r;
    auto table = TryCallerBytes(pTable, n);
    if (!table) return ERROR_NOACCESS;
    // Tag, the table padded to 16 bytes, and the number of 2-byte entries.
    ByteVec record(2 + kMaxPWMTable, 0);
    record[0] = kPWMRecordTag;
    std::copy(table->begin(), table->end(), record.begin() + 1);
    record[1 + kMaxPWMTable] = static_cast<std::uint8_t>(n / 2);
    return SendConfig(DeviceIndex, kPWM, record);
  });
}

}  // namespace kavrix
