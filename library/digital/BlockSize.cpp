// The largest part of one bulk transfer, shared by digital streams (in 16-bit points)
// and bulk analog acquisition (its own block size).
#include <algorithm>

#include "core/DeviceTable.h"
#include "core/ExportGuard.h"

namespace kavrix {

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL KAVRIX_SetStreamingBlockSize(std::uint32_t DeviceIndex,
                                                                     std::uint32_t BlockSize) {
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t r = ValidateDeviceIndex(DeviceIndex)) return r;
    TDeviceData& d = DeviceTable[DeviceIndex];
    if (!d.bDIOStream && !d.bADCBulk) return ERROR_BAD_TOKEN_TYPE;
    if (BlockSize == 0 || BlockSize > 0x1F00000) return ERROR_INVALID_PARAMETER;
    BlockSize = std::max(BlockSize, d.StreamingBlockSizeFloor);
    // Whole packets of the bulk A/D pipe, then whole pages of the digital FIFO.
    if (d.bADCBulk) BlockSize = (BlockSize + 511) / 512 * 512;
    if (d.bDIOStream) BlockSize = (BlockSize + 255) / 256 * 256;
    d.StreamingBlockSize = BlockSize;
    return 0;
  });
}

}  // namespace kavrix
