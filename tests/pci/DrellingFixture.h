// A Drelling window over chosen simulated cards, and the means to drive it.
#pragma once

#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "MainUnit.h"
#include "MessageRecorder.h"
#include "SimHelpers.h"

struct DrellingFixture {
    // The cards are loaded before the window is built, so the window's constructor already finds
    // the simulated set. Recorder is declared before Form, so it exists while the window is built
    // and is destroyed only after the window, which means boxes raised during either step are
    // recorded.
    explicit DrellingFixture(const std::string& cards) : Recorder("LogMemo") {
        LoadCards(cards);
        Form = std::make_unique<TMainForm>();
        Form->show();
    }
    template <class T = QWidget> T* Child(const char* name) const {
        T* child = Form->findChild<T*>(QString::fromLatin1(name));
        // An absent or misspelt object name ends the whole test process through qFatal rather than
        // returning null.
        if (!child) qFatal("no child %s", name);
        return child;
    }
    void Click(const char* button) const { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
    void Type(const char* edit, const QString& text) const {
        auto* line = Child<QLineEdit>(edit);
        // Clearing first leaves the edit holding exactly text, and keyClicks sends real key
        // events, so the edit's change handlers run on every character.
        line->clear();
        QTest::keyClicks(line, text);
    }
    void Select(int card) const { Child<QComboBox>("CardCombo")->setCurrentIndex(card); }
    QString Log() const { return Child<QPlainTextEdit>("LogMemo")->toPlainText(); }
    QString LabelText(const char* name) const { return Child<QLabel>(name)->text(); }
    int RunningThreads() const { return int(Form->IRQThreadCount()); }
    QString CardLog(int card) const { return QString::fromStdString(Form->Cards()[size_t(card)].Log); }

    MessageRecorder Recorder;
    std::unique_ptr<TMainForm> Form;
};

// Index of each message in the text, -1 when missing; checks they come in order.
inline bool InOrder(const QString& text, const QStringList& messages) {
    // Each search starts just past the previous match. For example, {"a","b"} fails on "b a", and
    // a message listed twice must appear twice.
    qsizetype from = 0;
    for (const QString& message : messages) {
        const qsizetype at = text.indexOf(message, from);
        if (at < 0) return false;
        from = at + message.size();
    }
    return true;
}
