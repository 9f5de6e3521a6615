// A PELMORFind window over chosen simulated cards, with its operating-system
// services replaced by recorders.
#pragma once

#include <memory>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "CardPanel.h"
#include "MainUnit.h"
#include "MessageRecorder.h"
#include "OSTRELRegistry.h"
#include "SimHelpers.h"

struct FindFixture {
    FindFixture(const std::string& cards, bool admin, QStringList arguments = {}, bool wow64 = false,
                uint32_t elevationError = 0)
        : Recorder("BlurbMemo") {
        // The registry root is set before the window exists, so every registry write lands in the
        // temporary directory. That directory is removed when the fixture goes.
        qputenv("PELMOR_REGISTRY_ROOT", Registry.path().toLocal8Bit());
        LoadCards(cards);
        TFindServices services;
        // Each service answers from the constructor arguments, so a test picks administrator
        // rights and WOW64 without touching the machine.
        services.IsAdministrator = [admin] { return admin; };
        services.IsWow64 = [wow64] { return wow64; };
        services.ProgramPath = [] { return std::string("/opt/PELMORFind"); };
        // Each elevation request is appended to Elevations as "program parameters", and
        // elevationError (0 by default) is returned as the result.
        services.StartElevated = [this, elevationError](const std::string& program, const std::string& parameters) {
            Elevations << QString::fromStdString(program + " " + parameters);
            return elevationError;
        };
        // The callback passed last increments Ends each time the window invokes it, so tests can
        // count those calls.
        Form = std::make_unique<TMainForm>(arguments, services, [this] { ++Ends; });
    }
    template <class T = QWidget> T* Child(const char* name) const {
        T* child = Form->findChild<T*>(QString::fromLatin1(name));
        if (!child) qFatal("no child %s", name);
        return child;
    }
    QString Blurb() const { return Child<QPlainTextEdit>("BlurbMemo")->toPlainText(); }
    // True once the INI file for that view exists, which means the window wrote that view at least
    // once.
    bool ViewWritten(TRegistryView view) const { return QFile::exists(RegistryViewFile(view)); }
    QVariant RegistryValue(TRegistryView view, const QString& name) const {
        QSettings settings(RegistryViewFile(view), QSettings::IniFormat);
        settings.beginGroup(OSTRELKeyGroup());
        return settings.value(name);
    }

    QTemporaryDir Registry;
    MessageRecorder Recorder;
    QStringList Elevations;
    int Ends = 0;
    std::unique_ptr<TMainForm> Form;
};

// Builds count alike cards named "Card 0" to "Card count-1", joined by commas. For example, 2
// gives {"cards":[{..."Card 0"...},{..."Card 1"...}]}, and 0 gives {"cards":[]}.
inline std::string CardsJson(int count) {
    std::string cards;
    for (int i = 0; i < count; ++i)
        cards += std::string(i ? "," : "") + R"({"name":"Card )" + std::to_string(i) +
                 R"(","device_id":"0x22C0","base":"0x300"})";
    return R"({"cards":[)" + cards + "]}";
}
