#include "IRQThreadUnit.h"

#include <QCoreApplication>
#include <QEvent>

#include "PELMOR.h"

TIRQThread::TIRQThread(QObject* parent) : QThread(parent) {}

TIRQThread::~TIRQThread() {
    RequestTermination();
    // The body may sit in the driver's wait, between two waits, or in a
    // blocking hand-over to this (the window's) thread; abort again and
    // deliver queued calls until it has returned, so nothing is left hanging.
    while (!wait(10)) {
        AbortRequest(CardNum);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}

void TIRQThread::run() {
    COSData.assign(size_t(COSCount > 0 ? COSCount : 0), TCOSData{});
    auto waitOnce = [this] {
        return COSCount == 0 ? WaitForIRQ(CardNum) : COSWaitForIRQ(CardNum, COSCount, COSData.data());
    };
    while (waitOnce() != 0) {
        if (TerminationRequested()) return;
        emit IRQArrived(this);
        if (TerminationRequested()) return;
    }
    LastError = GetLastError();
    emit IRQDone(this);
}
