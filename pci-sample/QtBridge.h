// The Qt side of what the toolkit-free logic asks of its window: hand-overs to
// the window's thread through blocking queued calls, and the timing test's
// timer as a QTimer.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include "IRQControlUnit.h"
#include "WindowThread.h"

class TQtWindowThread : public TWindowThread {
public:
    explicit TQtWindowThread(QObject* receiver) : Receiver(receiver) {}
    void Run(const std::function<void()>& work) override {
        QMetaObject::invokeMethod(Receiver, [&work] { work(); }, Qt::BlockingQueuedConnection);
    }
    void Pump() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

private:
    QObject* Receiver;
};

class TQtViewTimer : public TViewTimer {
public:
    explicit TQtViewTimer(QTimer* timer) : Timer(timer) {}
    void Start(int intervalMs) override { Timer->start(intervalMs); }
    void Stop() override { Timer->stop(); }

private:
    QTimer* Timer;
};
