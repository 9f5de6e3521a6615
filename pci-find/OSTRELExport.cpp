#include "OSTRELExport.h"

#include <cstdio>

#include "PELMOR.h"

const char* const kOSTRELKeyPath = "Software\\OSTREL\\Brimlet\\Parameters\\";

namespace {
constexpr int kDeviceIDOffset = 2;
constexpr int kBar2Offset = 0x18;
constexpr int kBar3Offset = 0x1C;

void PutLE(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}
}  // namespace

std::string FailedToSetText(const char* valueName) { return std::string("Failed to set data for '") + valueName + "'"; }

std::vector<uint8_t> BuildPCICommonConfig(uint32_t numDevices) {
    std::vector<uint8_t> config(size_t(numDevices) * kConfigRecordSize, 0);
    for (uint32_t i = 0; i < numDevices; ++i) {
        // A failed query leaves its zero in place: the record then says "no
        // such region" rather than carrying a stale value.
        uint32_t deviceId = 0, base = 0, auxBase = 0;
        QueryCardInfo(int32_t(i), &deviceId, &base, nullptr, nullptr);
        QueryBARBase(int32_t(i), 3, &auxBase);
        uint8_t* record = config.data() + size_t(i) * kConfigRecordSize;
        PutLE(record, kCardVendorID, 2);
        PutLE(record + kDeviceIDOffset, deviceId & 0xFFFF, 2);
        PutLE(record + kBar2Offset, base, 4);
        PutLE(record + kBar3Offset, auxBase, 4);
    }
    return config;
}

uint32_t ExportOSTREL(TRegistry& registry, bool wow64) {
    const uint32_t n = GetNumCards();
    const std::vector<uint8_t> config = BuildPCICommonConfig(n);
    registry.WriteOSTREL(TRegistryView::View32, n, config);
    if (wow64) registry.WriteOSTREL(TRegistryView::View64, n, config);
    return n;
}

std::string RegExportValues(uint32_t numDevices, const std::vector<uint8_t>& config) {
    char dword[32];
    std::snprintf(dword, sizeof dword, "%08x", unsigned(numDevices));
    std::string text = std::string("\"NumDevices\"=dword:") + dword + "\r\n";
    // Export files wrap long binary values: a line holds hex pairs until it
    // reaches 77 characters, then ends in a backslash, the next starting with
    // two spaces.
    std::string line = "\"PCICommonConfig\"=hex:";
    size_t width = line.size();
    text += line;
    for (size_t i = 0; i < config.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", config[i]);
        text += pair;
        if (i + 1 == config.size()) break;
        text += ",";
        width += 3;
        if (width >= 77) {
            text += "\\\r\n  ";
            width = 2;
        }
    }
    return text + "\r\n";
}
