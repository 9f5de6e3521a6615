// The A/D configuration block as the device holds it: where each setting lives, how
// the scan's channel range is read from it, and the read-patch-write step that every
// single-setting change goes through (the library keeps no copy of the block).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kavrix {

inline constexpr std::uint32_t kRangeBytes = 16;
inline constexpr std::uint32_t kCalByte = 16;
inline constexpr std::uint32_t kTriggerByte = 17;
inline constexpr std::uint32_t kChannelByte = 18;
inline constexpr std::uint32_t kOversampleByte = 19;
inline constexpr std::uint32_t kChannelHighByte = 20;

inline constexpr std::uint8_t kRequestReadConfig = 0xD2;
inline constexpr std::uint8_t kRequestWriteConfig = 0xBE;

// Trigger byte bits.
inline constexpr std::uint8_t kTriggerCounter = 0x01;
inline constexpr std::uint8_t kTriggerExternal = 0x02;
inline constexpr std::uint8_t kTriggerScanMode = 0x04;

// Start and end channel of a block of `size` bytes (the high nibbles exist only from
// 21 bytes on).
std::uint8_t ScanStartChannel(const std::uint8_t* block, std::uint32_t size);
std::uint8_t ScanEndChannel(const std::uint8_t* block, std::uint32_t size);

// Reads the whole block of a validated slot into a zero-filled working copy, lets
// `change` patch it and writes all of it back. A failed read sends nothing more.
std::uint32_t PatchConfig(std::uint32_t slot, const std::function<void(std::vector<std::uint8_t>&)>& change);

}  // namespace kavrix
