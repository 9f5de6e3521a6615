// Records message boxes instead of showing them, with what the window showed
// at that moment, so that tests can check texts and their order.
#pragma once

#include <functional>

#include <QList>
#include <QWidget>

#include "MessageBoxSeam.h"

struct TRecordedBox {
    TMessageRequest Request;
    QString PaneText;  // the window's text pane when the box came up
};

class MessageRecorder {
public:
    explicit MessageRecorder(const char* paneName) {
        Previous = SetMessageBoxFunc([this, paneName](QWidget* parent, const TMessageRequest& request) {
            QString pane;
            if (parent)
                if (auto* widget = parent->findChild<QWidget*>(QString::fromLatin1(paneName)))
                    pane = widget->property("plainText").toString();
            Boxes.append({request, pane});
            return QMessageBox::Ok;
        });
    }
    ~MessageRecorder() { SetMessageBoxFunc(Previous); }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& box : Boxes) texts << box.Request.Text;
        return texts;
    }
    QList<TRecordedBox> Boxes;

private:
    TMessageBoxFunc Previous;
};
