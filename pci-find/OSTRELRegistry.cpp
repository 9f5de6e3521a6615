#include "OSTRELRegistry.h"

#include <QtEndian>

#include "PELMOR.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <QDir>
#  include <QFileInfo>
#  include <QSettings>
#endif

namespace {
constexpr int kDeviceIDOffset = 2;
constexpr int kBar2Offset = 0x18;
constexpr int kBar3Offset = 0x1C;

QString FailedToSet(const char* valueName) {
    return QStringLiteral("Failed to set data for '%1'").arg(QString::fromLatin1(valueName));
}
}  // namespace

QByteArray BuildPCICommonConfig(uint32_t numDevices) {
    QByteArray config(int(numDevices) * kConfigRecordSize, '\0');
    for (uint32_t i = 0; i < numDevices; ++i) {
        // A failed query leaves its zero in place: the record then says "no
        // such region" rather than carrying a stale value.
        uint32_t deviceId = 0, base = 0, auxBase = 0;
        QueryCardInfo(int32_t(i), &deviceId, &base, nullptr, nullptr);
        QueryBARBase(int32_t(i), 3, &auxBase);
        uchar* record = reinterpret_cast<uchar*>(config.data()) + i * kConfigRecordSize;
        qToLittleEndian<uint16_t>(kCardVendorID, record);
        qToLittleEndian<uint16_t>(uint16_t(deviceId), record + kDeviceIDOffset);
        qToLittleEndian<uint32_t>(base, record + kBar2Offset);
        qToLittleEndian<uint32_t>(auxBase, record + kBar3Offset);
    }
    return config;
}

#if defined(_WIN32)

void WriteOSTRELRegistry(TRegistryView view, uint32_t numDevices, const QByteArray& config) {
    const REGSAM access = KEY_ALL_ACCESS | (view == TRegistryView::View64 ? KEY_WOW64_64KEY : 0);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\OSTREL\\Brimlet\\Parameters\\", 0, nullptr, 0, access,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw TRegistryError(FailedToSet("NumDevices").toStdString());
    const DWORD count = numDevices;
    const bool countSet = RegSetValueExW(key, L"NumDevices", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                         sizeof count) == ERROR_SUCCESS;
    const bool configSet =
        countSet && RegSetValueExW(key, L"PCICommonConfig", 0, REG_BINARY,
                                   reinterpret_cast<const BYTE*>(config.constData()), DWORD(config.size())) ==
                        ERROR_SUCCESS;
    RegCloseKey(key);
    if (!countSet) throw TRegistryError(FailedToSet("NumDevices").toStdString());
    if (!configSet) throw TRegistryError(FailedToSet("PCICommonConfig").toStdString());
}

#else

QString RegistryViewFile(TRegistryView view) {
    QString root = qEnvironmentVariable("PELMOR_REGISTRY_ROOT");
    if (root.isEmpty()) root = QStringLiteral("/var/lib/pelmor/registry");
    return QDir(root).filePath(view == TRegistryView::View64 ? QStringLiteral("HKEY_LOCAL_MACHINE.64.ini")
                                                             : QStringLiteral("HKEY_LOCAL_MACHINE.32.ini"));
}

QString OSTRELKeyGroup() { return QStringLiteral("Software/OSTREL/Brimlet/Parameters"); }

void WriteOSTRELRegistry(TRegistryView view, uint32_t numDevices, const QByteArray& config) {
    const QString file = RegistryViewFile(view);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(OSTRELKeyGroup());
    auto set = [&settings](const char* name, const QVariant& value) {
        if (!settings.isWritable()) throw TRegistryError(FailedToSet(name).toStdString());
        settings.setValue(QString::fromLatin1(name), value);
        settings.sync();
        if (settings.status() != QSettings::NoError) throw TRegistryError(FailedToSet(name).toStdString());
    };
    set("NumDevices", QVariant::fromValue<quint32>(numDevices));
    set("PCICommonConfig", config);
}

#endif
