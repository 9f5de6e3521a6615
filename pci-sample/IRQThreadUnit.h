// TIRQThread: waits for one card's interrupts and hands each result to the
// window's thread, blocking until the window has dealt with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <QThread>

#include "CardData.h"

class TIRQThread : public QThread {
    Q_OBJECT
public:
    // Created without running: set the fields, then start().
    explicit TIRQThread(QObject* parent = nullptr);
    // Ends the body before the object goes: asks it to stop, aborts the card's
    // wait until the body has returned, and meanwhile lets the window's thread
    // answer a hand-over the body may be blocked in.
    ~TIRQThread() override;

    int32_t COSCount = 0;
    int32_t CardNum = 0;
    std::vector<TCOSData> COSData;
    uint32_t LastError = 0;

    void RequestTermination() { Terminated = true; }
    bool TerminationRequested() const { return Terminated; }

signals:
    // Connected with Qt::BlockingQueuedConnection: the body waits for the slot.
    void IRQArrived(TIRQThread* thread);
    void IRQDone(TIRQThread* thread);

protected:
    void run() override;

private:
    std::atomic<bool> Terminated{false};
};
