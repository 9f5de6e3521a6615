// Prints the OSTREL values that the Linux PELMORFind wrote into the INI
// stand-in of the registry, in the form a registry export file shows them, so
// that they can be compared byte for byte with the Windows program's export.
//
//   pelmorfind_reg_values 32|64     (PELMOR_REGISTRY_ROOT names the INI folder)
#include <cstdio>
#include <cstring>

#include <QByteArray>
#include <QSettings>

#include "OSTRELRegistry.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "32") != 0 && std::strcmp(argv[1], "64") != 0)) {
        std::fprintf(stderr, "usage: pelmorfind_reg_values 32|64\n");
        return 2;
    }
    const TRegistryView view = std::strcmp(argv[1], "64") == 0 ? TRegistryView::View64 : TRegistryView::View32;
    QSettings settings(RegistryViewFile(view), QSettings::IniFormat);
    settings.beginGroup(OSTRELKeyGroup());
    if (!settings.contains(QStringLiteral("NumDevices")) || !settings.contains(QStringLiteral("PCICommonConfig"))) {
        std::fprintf(stderr, "pelmorfind_reg_values: no OSTREL values in %s\n",
                     qPrintable(RegistryViewFile(view)));
        return 1;
    }
    const uint32_t n = settings.value(QStringLiteral("NumDevices")).toUInt();
    const QByteArray config = settings.value(QStringLiteral("PCICommonConfig")).toByteArray();
    const std::string text = RegExportValues(n, std::vector<uint8_t>(config.begin(), config.end()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
