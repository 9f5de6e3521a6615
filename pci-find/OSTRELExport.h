// The registry description of the cards: "NumDevices" and "PCICommonConfig"
// under HKEY_LOCAL_MACHINE\Software\OSTREL\Brimlet\Parameters, written through
// a TRegistry (the system's registry on Windows, INI files on Linux).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The PCI vendor ID of the cards, written at offset 0 of every record.
constexpr uint16_t kCardVendorID = 0x5A17;
constexpr int kConfigRecordSize = 64;
// The key's path under HKEY_LOCAL_MACHINE, as handed to the registry.
extern const char* const kOSTRELKeyPath;

enum class TRegistryView { View32, View64 };

struct TRegistryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TRegistry {
public:
    virtual ~TRegistry() = default;
    // Writes both values into one view of the key, creating the key when
    // missing; throws TRegistryError ("Failed to set data for '<value>'").
    virtual void WriteOSTREL(TRegistryView view, uint32_t numDevices, const std::vector<uint8_t>& config) = 0;
};

// The registry of this system (Windows: the registry API; Linux: the INI files).
TRegistry& SystemRegistry();

std::string FailedToSetText(const char* valueName);

// One 64-byte configuration-space header per card, card 0 first.
std::vector<uint8_t> BuildPCICommonConfig(uint32_t numDevices);

// Writes the description of every card into the 32-bit view and, when wow64
// (a 32-bit program on 64-bit Windows), into the 64-bit view as well. Returns
// the number of cards written.
uint32_t ExportOSTREL(TRegistry& registry, bool wow64);

// The values as a registry export file shows them ("NumDevices"=dword:...,
// "PCICommonConfig"=hex:... wrapped as the export wraps it), lines ending in CR LF.
std::string RegExportValues(uint32_t numDevices, const std::vector<uint8_t>& config);
