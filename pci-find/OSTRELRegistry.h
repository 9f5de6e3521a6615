// The registry description of the cards: "NumDevices" and "PCICommonConfig"
// under HKEY_LOCAL_MACHINE\Software\OSTREL\Brimlet\Parameters.
#pragma once

#include <cstdint>
#include <stdexcept>

#include <QByteArray>
#include <QString>

// The PCI vendor ID of the cards, written at offset 0 of every record.
constexpr uint16_t kCardVendorID = 0x5A17;
constexpr int kConfigRecordSize = 64;

enum class TRegistryView { View32, View64 };

// One 64-byte configuration-space header per card, card 0 first.
QByteArray BuildPCICommonConfig(uint32_t numDevices);

// Writes both values into one view; throws TRegistryError ("Failed to set data
// for '<value>'") when a value cannot be written.
void WriteOSTRELRegistry(TRegistryView view, uint32_t numDevices, const QByteArray& config);

struct TRegistryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

#if !defined(_WIN32)
// The stand-in for the registry: one INI file per view under
// PELMOR_REGISTRY_ROOT (default /var/lib/pelmor/registry).
QString RegistryViewFile(TRegistryView view);
QString OSTRELKeyGroup();
#endif
