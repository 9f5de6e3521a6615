/*
 * Keeps one replaceable message-box function, a modal QMessageBox by default, behind every
 * ShowMessageBox call.
 */
#include "MessageBoxSeam.h"

#include <utility>

namespace {
QMessageBox::StandardButton RealMessageBox(QWidget* parent, const TMessageRequest& request) {
    QMessageBox box(request.Icon, request.Caption, request.Text, request.Buttons, parent);
    // exec blocks until the box closes and answers the pressed button as an int.
    return QMessageBox::StandardButton(box.exec());
}

TMessageBoxFunc& Current() {
    static TMessageBoxFunc func = RealMessageBox;
    return func;
}
}  // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const TMessageRequest& request) {
    return Current()(parent, request);
}

TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc func) {
    return std::exchange(Current(), func ? std::move(func) : TMessageBoxFunc(RealMessageBox));
}
