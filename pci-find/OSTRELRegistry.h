// The stand-in for the registry on Linux: one INI file per registry view under
// PELMOR_REGISTRY_ROOT (default /var/lib/pelmor/registry).
#pragma once

#include <QString>

#include "OSTRELExport.h"

class TIniRegistry : public TRegistry {
public:
    void WriteOSTREL(TRegistryView view, uint32_t numDevices, const std::vector<uint8_t>& config) override;
};

QString RegistryViewFile(TRegistryView view);
QString OSTRELKeyGroup();
