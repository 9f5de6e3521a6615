// The registry of Windows. A 32-bit program's HKEY_LOCAL_MACHINE\Software is
// the 32-bit view; the 64-bit view is asked for with KEY_WOW64_64KEY.
#include <windows.h>

#include "OSTRELExport.h"

namespace {

// Writes both values into one view of the key through the registry API and throws for the first
// value that could not be set.
class TWindowsRegistry : public TRegistry {
public:
    void WriteOSTREL(TRegistryView view, uint32_t numDevices, const std::vector<uint8_t>& config) override {
        // The 32-bit flag is given too, so View32 always means the 32-bit view whatever the
        // program's own bitness.
        const REGSAM access = KEY_ALL_ACCESS | (view == TRegistryView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
        HKEY key = nullptr;
        // A key that cannot be opened or created is reported as a failure to set NumDevices.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kOSTRELKeyPath, 0, nullptr, 0, access, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            throw TRegistryError(FailedToSetText("NumDevices"));
        const DWORD count = numDevices;
        const bool countSet = RegSetValueExA(key, "NumDevices", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                             sizeof count) == ERROR_SUCCESS;
        // PCICommonConfig is attempted only after NumDevices was set.
        const bool configSet = countSet && RegSetValueExA(key, "PCICommonConfig", 0, REG_BINARY, config.data(),
                                                          DWORD(config.size())) == ERROR_SUCCESS;
        // The key is closed before either throw, so no handle is left open.
        RegCloseKey(key);
        if (!countSet) throw TRegistryError(FailedToSetText("NumDevices"));
        if (!configSet) throw TRegistryError(FailedToSetText("PCICommonConfig"));
    }
};

}  // namespace

TRegistry& SystemRegistry() {
    static TWindowsRegistry registry;
    return registry;
}
