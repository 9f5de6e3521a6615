// The record the sample keeps for each card, indexed by card number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TCOSData {
    uint8_t Bytes[3];
};
static_assert(sizeof(TCOSData) == 3, "change-of-state groups are 3 bytes as the driver fills them");

struct TCardData {
    uint32_t BaseAddr = 0;
    int32_t COSCount = 0;  // 0: no change-of-state interrupts
    bool IsWatchdog = false;
    int32_t IRQCount = 0;
    std::vector<TCOSData> COSData;
    std::string Log;  // lines end in CR LF
    int32_t PetCount = 0;
};
