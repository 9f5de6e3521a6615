// Digital port configuration, queries, and reads and writes by bit, byte or whole port.
// Writes always go through the output copy LastDIOData: a bit or byte write changes the
// copy and sends all of it, unless the device takes single-bit writes.
#include <algorithm>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "digital/CallerBytes.h"
#include "digital/DigitalPort.h"

namespace kavrix {

namespace {
// kWritePort has two forms: the whole output copy as a data stage, or a single bit carried in the
// value and index with no data.
constexpr std::uint8_t kWritePort = 0x10;
constexpr std::uint8_t kReadPort = 0x11;
constexpr std::uint8_t kConfigure = 0x12;
constexpr std::uint8_t kQueryConfig = 0x13;
constexpr std::uint8_t kConfigureMasked = 0x1F;
// One request that carries the digital bytes and the immediate DAC counts together.
constexpr std::uint8_t kDACDIOWrite = 0x8C;

using ByteVec = std::vector<std::uint8_t>;

void Append(ByteVec& to, const ByteVec& from) { to.insert(to.end(), from.begin(), from.end()); }

// One section of the masked configuration: values and change mask of L bytes, from
// the caller's pointers, either of which may be left out.
void MaskedSection(ByteVec& payload, const void* values, const void* mask, std::size_t L, std::uint8_t fillValue,
                   std::uint8_t fillMask, ByteVec* valuesOut = nullptr) {
  // A left-out values buffer is filled with fillValue. A left-out mask becomes 0xFF (change every
  // bit) when values were given, else fillMask. Example: with both data pointers null, the data
  // bytes are 0xFF under a 0x00 mask, so no data bit changes.
  ByteVec v = values ? CallerBytes(values, L) : ByteVec(L, fillValue);
  ByteVec k;
  if (mask) k = CallerBytes(mask, L);
  else k = ByteVec(L, values ? 0xFF : fillMask);
  // Each section goes out as its mask first, then its values.
  Append(payload, k);
  Append(payload, v);
  // The values exactly as placed in the payload, fill included, which DIO_ConfigureMasked stores
  // as the output copy.
  if (valuesOut) *valuesOut = std::move(v);
}

// Single-bit writes need all three: the firmware 2.0 flag, the HasDIOWrite1 field present in the
// PNP data, and that field nonzero.
bool SingleBitWrites(std::uint32_t slot) {
  const TDeviceData& d = DeviceTable[slot];
  return d.bFirmware20 && PNPFieldPresent(slot, PNP_FIELD(HasDIOWrite1)) && d.PNPData.HasDIOWrite1 != 0;
}
}  // namespace

std::uint32_t SendOutputCopy(std::uint32_t slot) {
  TDeviceData& d = DeviceTable[slot];
  // Sends as many bytes as the copy holds. The configure and write functions keep it at DIOBytes
  // bytes.
  return ControlOut(slot, kWritePort, 0, 0, static_cast<std::uint32_t>(d.LastDIOData.size()), d.LastDIOData.data());
}

std::uint32_t ReadPort(std::uint32_t slot, std::vector<std::uint8_t>& port) {
  port.assign(DeviceTable[slot].DIOBytes, 0);
  std::uint32_t length = static_cast<std::uint32_t>(port.size());
  return ControlIn(slot, kReadPort, 0, 0, length, port.data());
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Configure(std::uint32_t DeviceIndex, std::uint8_t bTristate,
                                                      void* pOutMask, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    const PortSizes s = SizesOf(d);
    if (s.D == 0) return ERROR_BAD_TOKEN_TYPE;
    if (!pOutMask || !pData) return ERROR_INVALID_PARAMETER;
    // Both buffers are read before the copy changes, so a bad mask leaves it as it was.
    ByteVec payload = CallerBytes(pData, s.D);
    const ByteVec mask = CallerBytes(pOutMask, s.M);
    // The copy changes before the request goes out, so a failed request still leaves the new data
    // in it.
    d.LastDIOData = payload;
    Append(payload, mask);
    // Layout: D data bytes, M mask bytes, then M zero bytes. Example: D 4 and 32 configuration
    // bits give M 4 and a 12-byte payload. bTristate travels sign-extended, so 1 becomes 0x0001
    // and 0xFF becomes 0xFFFF.
    payload.resize(payload.size() + s.M, 0);
    return ControlOut(DeviceIndex, kConfigure, SignExtended(bTristate), 0, static_cast<std::uint32_t>(payload.size()),
                      payload.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_ConfigureEx(std::uint32_t DeviceIndex, void* pOutMask, void* pData,
                                                        void* pTristateMask) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    const PortSizes s = SizesOf(d);
    if (s.D == 0 || d.Tristates == 0) return ERROR_BAD_TOKEN_TYPE;
    if (!pOutMask || !pData || !pTristateMask) return ERROR_INVALID_PARAMETER;
    ByteVec payload = CallerBytes(pData, s.D);
    const ByteVec mask = CallerBytes(pOutMask, s.M);
    const ByteVec tristates = CallerBytes(pTristateMask, s.T);
    d.LastDIOData = payload;
    Append(payload, mask);
    Append(payload, tristates);
    // Here the payload is D data, then M mask, then T tristate bytes, with D in the index and 0 in
    // the value.
    return ControlOut(DeviceIndex, kConfigure, 0, static_cast<std::uint16_t>(s.D),
                      static_cast<std::uint32_t>(payload.size()), payload.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_ConfigureMasked(std::uint32_t DeviceIndex, void* pOuts, void* pOutsMask,
                                                            void* pData, void* pDataMask, void* pTristates,
                                                            void* pTristatesMask) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    const PortSizes s = SizesOf(d);
    if (s.D == 0 || d.Tristates == 0) return ERROR_BAD_TOKEN_TYPE;
    // Left-out data and output masks change nothing; left-out tristates clear them all.
    ByteVec payload;
    ByteVec data;
    // Sections go in the order outputs, data, tristates. Left-out output values are 0 under a 0
    // mask (nothing changes), and left-out tristates are 0 under 0xFF (all cleared).
    MaskedSection(payload, pOuts, pOutsMask, s.M, 0x00, 0x00);
    MaskedSection(payload, pData, pDataMask, s.D, 0xFF, 0x00, &data);
    MaskedSection(payload, pTristates, pTristatesMask, s.T, 0x00, 0xFF);
    d.LastDIOData = data;
    return ControlOut(DeviceIndex, kConfigureMasked, 0, 0, static_cast<std::uint32_t>(payload.size()), payload.data());
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_ConfigurationQuery(std::uint32_t DeviceIndex, void* pOutMask,
                                                               void* pTristateMask) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    const PortSizes s = SizesOf(d);
    // Unlike the configure calls, only the tristates are checked, and a device without a port
    // still gets the request.
    if (d.Tristates == 0) return ERROR_BAD_TOKEN_TYPE;
    if (!pOutMask || !pTristateMask) return ERROR_INVALID_PARAMETER;
    ByteVec buf(s.M + s.T, 0);  // a short or failed answer reads as zeros
    std::uint32_t length = static_cast<std::uint32_t>(buf.size());
    // The port size goes in the index. The reply is M output-mask bytes followed by T tristate
    // bytes, and both caller buffers are written even when the transfer failed.
    const std::uint32_t r = ControlIn(DeviceIndex, kQueryConfig, 0, static_cast<std::uint16_t>(s.D), length, buf.data());
    PutCallerBytes(pOutMask, buf.data(), s.M);
    PutCallerBytes(pTristateMask, buf.data() + s.M, s.T);
    return r;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Write1(std::uint32_t DeviceIndex, std::uint32_t BitIndex,
                                                   std::uint8_t bData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    // Example: BitIndex 13 is byte 1, bit mask 0x20. Any index whose byte lies beyond the port is
    // refused.
    if (BitIndex / 8 >= d.DIOBytes) return ERROR_INVALID_ADDRESS;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (BitIndex % 8));
    std::uint8_t& byte = d.LastDIOData[BitIndex / 8];
    // The copy changes first on both paths, so a later byte or port write still carries this bit.
    byte = bData ? (byte | bit) : (byte & ~bit);
    if (SingleBitWrites(DeviceIndex))
      return ControlOut(DeviceIndex, kWritePort, SignExtended(bData), static_cast<std::uint16_t>(BitIndex), 0, nullptr);
    return SendOutputCopy(DeviceIndex);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Write8(std::uint32_t DeviceIndex, std::uint32_t ByteIndex,
                                                   std::uint8_t Data) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    if (ByteIndex >= d.DIOBytes) return ERROR_INVALID_ADDRESS;
    d.LastDIOData[ByteIndex] = Data;
    // Byte writes always send the whole copy. Only DIO_Write1 has a single-bit path.
    return SendOutputCopy(DeviceIndex);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_WriteAll(std::uint32_t DeviceIndex, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    // The whole copy is replaced by DIOBytes bytes from the caller before it is sent.
    d.LastDIOData = CallerBytes(pData, d.DIOBytes);
    return SendOutputCopy(DeviceIndex);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Read1(std::uint32_t DeviceIndex, std::uint32_t BitIndex,
                                                  std::uint8_t* pBit) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    // The 8ull keeps 8 * DIOBytes from wrapping.
    if (BitIndex >= 8ull * d.DIOBytes) return ERROR_INVALID_ADDRESS;
    ByteVec port;
    // The whole port is read and one bit is picked out: BitIndex 10 is bit 2 of port byte 1. On a
    // failed read pBit stays untouched.
    if (std::uint32_t r = ReadPort(DeviceIndex, port)) return r;
    CallerMemory::Put(pBit, static_cast<std::uint8_t>((port[BitIndex / 8] >> (BitIndex % 8)) & 1));
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_Read8(std::uint32_t DeviceIndex, std::uint32_t ByteIndex,
                                                  std::uint8_t* pByte) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    if (ByteIndex >= d.DIOBytes) return ERROR_INVALID_ADDRESS;
    ByteVec port;
    if (std::uint32_t r = ReadPort(DeviceIndex, port)) return r;
    CallerMemory::Put(pByte, port[ByteIndex]);
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DIO_ReadAll(std::uint32_t DeviceIndex, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    std::uint32_t length = d.DIOBytes;
    // The device's answer goes straight into the caller's buffer, which must hold DIOBytes bytes.
    return ControlIn(DeviceIndex, kReadPort, 0, 0, length, pData);
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DACDIO_WriteAll(std::uint32_t DeviceIndex, std::uint16_t* pDACData,
                                                        void* pDIOData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TDeviceData& d = DeviceTable[DeviceIndex];
    if (d.DIOBytes == 0) return ERROR_BAD_TOKEN_TYPE;
    // Refused for devices without immediate DACs and for those flagged bDACDIOStream.
    if (d.ImmDACs == 0 || d.bDACDIOStream) return ERROR_BAD_TOKEN_TYPE;
    const ByteVec data = CallerBytes(pDIOData, d.DIOBytes);
    ByteVec payload;
    // Layout: a count of digital bytes, those bytes, a count of DAC bytes, then each DAC value low
    // byte first. Example: D 4 with 2 DACs gives 1 + 4 + 1 + 4 = 10 bytes. The output copy
    // LastDIOData is left unchanged.
    payload.push_back(static_cast<std::uint8_t>(d.DIOBytes));
    Append(payload, data);
    payload.push_back(static_cast<std::uint8_t>(2 * d.ImmDACs));
    for (std::uint32_t i = 0; i < d.ImmDACs; ++i) {
      // pDACData must hold ImmDACs values.
      const std::uint16_t counts = CallerMemory::Get(pDACData + i);
      payload.push_back(static_cast<std::uint8_t>(counts));
      payload.push_back(static_cast<std::uint8_t>(counts >> 8));
    }
    return ControlOut(DeviceIndex, kDACDIOWrite, 0, 0, static_cast<std::uint32_t>(payload.size()), payload.data());
  });
}

// Placeholders kept for applications that bind them: no device does offline I/O.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_OfflineWrite1(std::uint32_t, std::uint32_t, std::uint8_t) {
  // All arguments are ignored, including the device index, so even an invalid device gets
  // ERROR_NOT_SUPPORTED.
  return ERROR_NOT_SUPPORTED;
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_OfflineRead1(std::uint32_t, std::uint32_t, std::uint8_t*) {
  return ERROR_NOT_SUPPORTED;
}

}  // namespace kavrix
