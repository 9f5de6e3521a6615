#include "IRQThreadUnit.h"

#include <chrono>

#include "PELMOR.h"

TIRQThread::TIRQThread(TWindowThread& window) : Window(window) {}

TIRQThread::~TIRQThread() {
    if (!Thread.joinable()) return;
    RequestTermination();
    // The body may sit in the driver's wait, between two waits, or in a
    // blocking hand-over to this (the window's) thread; abort again and
    // deliver hand-overs until it has returned, so nothing is left hanging.
    while (!Done) {
        AbortRequest(CardNum);
        Window.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Thread.join();
}

void TIRQThread::Start() { Thread = std::thread([this] { Body(); }); }

void TIRQThread::Body() {
    COSData.assign(size_t(COSCount > 0 ? COSCount : 0), TCOSData{});
    auto waitOnce = [this] {
        return COSCount == 0 ? WaitForIRQ(CardNum) : COSWaitForIRQ(CardNum, COSCount, COSData.data());
    };
    while (waitOnce() != 0) {
        if (TerminationRequested()) {
            Done = true;
            return;
        }
        if (IRQArrived) Window.Run([this] { IRQArrived(*this); });
    }
    // The end of the wait is reported even while the window closes: the abort
    // of a closing window shows in the card's log.
    LastError = GetLastError();
    if (IRQDone) Window.Run([this] { IRQDone(*this); });
    Done = true;
}
