// The exported face of the transport: vendor requests and bulk pipes by device index.
#include <algorithm>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"
#include "core/Transport.h"
#include "platform/CallerMemory.h"

namespace kavrix {

// DataSize is both in and out: bytes wanted, then bytes received.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GenericVendorRead(std::uint32_t DeviceIndex, std::uint8_t Request,
                                                          std::uint16_t Value, std::uint16_t Index,
                                                          std::uint32_t* DataSize, void* pData) {
  // The body runs inside Guard, the export guard that answers a raised caller-memory fault.
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    return ControlInForCaller(DeviceIndex, Request, Value, Index, DataSize, pData);
  });
}

// The DataSize bytes are copied from pData before anything is sent; a driver type on neither path
// answers ERROR_NOT_SUPPORTED.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GenericVendorWrite(std::uint32_t DeviceIndex, std::uint8_t Request,
                                                           std::uint16_t Value, std::uint16_t Index,
                                                           std::uint32_t DataSize, void* pData) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    return ControlOut(DeviceIndex, Request, Value, Index, DataSize, pData);
  });
}

namespace {
// Shared body of the bulk exports: the direction comes from bit 0x80 of PipeID, which each caller
// sets or clears. `count`, when given, receives the bytes moved, even when the transfer failed.
std::uint32_t BulkExport(std::uint32_t DeviceIndex, std::uint32_t PipeID, void* pData, std::uint32_t DataSize,
                         std::uint32_t* count) {
  if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
  std::uint32_t transferred = 0;
  const std::uint32_t r = BulkTransfer(DeviceIndex, PipeID, pData, DataSize, transferred);
  if (count) CallerMemory::Put(count, transferred);
  return r;
}
}  // namespace

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ZUM_GenericBulkIn(std::uint32_t DeviceIndex, std::uint32_t PipeID, void* pData,
                                                          std::uint32_t DataSize, std::uint32_t* BytesRead) {
  // Example: PipeID 0x02 becomes 0x82, a read of the pipe.
  return Guard([&] { return BulkExport(DeviceIndex, PipeID | 0x80, pData, DataSize, BytesRead); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ZUM_GenericBulkOut(std::uint32_t DeviceIndex, std::uint32_t PipeID,
                                                           void* pData, std::uint32_t DataSize,
                                                           std::uint32_t* BytesWritten) {
  // Example: PipeID 0x82 becomes 0x02, so the transfer is a write.
  return Guard([&] { return BulkExport(DeviceIndex, PipeID & ~0x80u, pData, DataSize, BytesWritten); });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DEB_BulkOut(std::uint32_t DeviceIndex, std::uint32_t PipeID, void* pData,
                                                    std::uint32_t DataSize) {
  return Guard([&] { return BulkExport(DeviceIndex, PipeID & ~0x80u, pData, DataSize, nullptr); });
}

// Checks no index: every call answers ERROR_NOT_SUPPORTED.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DEB_BulkIn(std::uint32_t, std::uint32_t, void*, std::uint32_t) {
  return ERROR_NOT_SUPPORTED;
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL DEB_SetInterface(std::uint32_t DeviceIndex, std::uint16_t) {
  return Guard([&]() -> std::uint32_t {
    // A bad index gets its own error before the not-supported answer.
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    return ERROR_NOT_SUPPORTED;
  });
}

// On WinUSB, PipeCount is in: the room in Pipes, and out: the endpoint count of interface 0.
KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetPipes(std::uint32_t DeviceIndex, std::uint32_t* PipeCount,
                                                 std::uint32_t* Pipes) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    const TUSBDriverType type = DeviceTable[DeviceIndex].USBDriverType;
    if (type == dtCyUSB2 || type == dtCyUSB3) return ERROR_NOT_SUPPORTED;
    // A driver type on neither path answers 0 and leaves PipeCount and Pipes as they were.
    if (type != dtWinUSB) return 0;
    // A failing query that sets no error of its own is then not mapped through an earlier,
    // unrelated code.
    platform::SetLastError(ERROR_GEN_FAILURE);
    const platform::Handle h = GetThreadHandle(DeviceIndex);
    platform::InterfaceInfo info;
    if (!platform::Host().WinUsbQueryInterfaceSettings(h, 0, &info)) {
      const std::uint32_t r = MapTransferError(DeviceIndex);
      CallerMemory::Put(PipeCount, 0u);
      return r;
    }
    // Example: room for 4 and 6 endpoints gives k = 4; PipeCount becomes 6 and only Pipes[0..3]
    // are written.
    const std::uint32_t k = std::min<std::uint32_t>(CallerMemory::Get(PipeCount), info.NumEndpoints);
    CallerMemory::Put(PipeCount, static_cast<std::uint32_t>(info.NumEndpoints));
    // When a pipe query fails partway, the entries from that one on keep this marker.
    for (std::uint32_t i = 0; i < k; ++i) CallerMemory::Put(Pipes + i, 0xFFFFFFFFu);
    for (std::uint32_t i = 0; i < k; ++i) {
      platform::PipeInfo p;
      if (!platform::Host().WinUsbQueryPipe(h, 0, static_cast<std::uint8_t>(i), &p)) return MapTransferError(DeviceIndex);
      // Pipe id in the low byte, type in the next: id 0x81 of type 2 gives 0x281.
      CallerMemory::Put(Pipes + i, static_cast<std::uint32_t>(p.PipeId) | p.PipeType * 256u);
    }
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL GetDeviceHandle(std::uint32_t DeviceIndex, void** Handle) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    // On WinUSB this is the shared interface handle, on the legacy paths this thread's own; each
    // is opened on first use, and the handle is invalid once the device has gone.
    CallerMemory::Put(Handle, reinterpret_cast<void*>(GetThreadHandle(DeviceIndex)));
    return 0;
  });
}

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL SelectDeviceViaUI(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                                          std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                                          std::uintptr_t) {
  // Every argument is ignored.
  return ERROR_NOT_SUPPORTED;
}

}  // namespace kavrix
