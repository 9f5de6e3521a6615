/*
 * Writes the card description into one INI file per registry view through QSettings. The file lies
 * under PELMOR_REGISTRY_ROOT, or under the default root when that variable is unset or empty, and
 * the key path becomes a QSettings group written with slashes.
 */
#include "OSTRELRegistry.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

QString RegistryViewFile(TRegistryView view) {
    QString root = qEnvironmentVariable("PELMOR_REGISTRY_ROOT");
    if (root.isEmpty()) root = QStringLiteral("/var/lib/pelmor/registry");
    return QDir(root).filePath(view == TRegistryView::View64 ? QStringLiteral("HKEY_LOCAL_MACHINE.64.ini")
                                                             : QStringLiteral("HKEY_LOCAL_MACHINE.32.ini"));
}

QString OSTRELKeyGroup() { return QStringLiteral("Software/OSTREL/Brimlet/Parameters"); }

TRegistry& SystemRegistry() {
    static TIniRegistry registry;
    return registry;
}

void TIniRegistry::WriteOSTREL(TRegistryView view, uint32_t numDevices, const std::vector<uint8_t>& config) {
    const QString file = RegistryViewFile(view);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(OSTRELKeyGroup());
    // Each value is checked for writability, written, synced at once and checked again, so a
    // failure throws with that value's name; NumDevices goes first, and when it fails
    // PCICommonConfig is never written.
    auto set = [&settings](const char* name, const QVariant& value) {
        if (!settings.isWritable()) throw TRegistryError(FailedToSetText(name));
        settings.setValue(QString::fromLatin1(name), value);
        settings.sync();
        if (settings.status() != QSettings::NoError) throw TRegistryError(FailedToSetText(name));
    };
    set("NumDevices", QVariant::fromValue<quint32>(numDevices));
    set("PCICommonConfig", QByteArray(reinterpret_cast<const char*>(config.data()), qsizetype(config.size())));
}
