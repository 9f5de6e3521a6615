// Every message box of the program goes through ShowMessageBox, so that it can
// be replaced (tests record the boxes instead of blocking on them).
#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

struct TMessageRequest {
    QString Text;
    QString Caption;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
};

using TMessageBoxFunc = std::function<QMessageBox::StandardButton(QWidget* parent, const TMessageRequest& request)>;

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const TMessageRequest& request);
// Replaces the box; an empty function restores the real one. Returns the previous one.
TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc func);
