// TIRQThread: waits for one card's interrupts and hands each result to the
// window's thread, blocking until the window has dealt with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "CardData.h"
#include "WindowThread.h"

class TIRQThread {
public:
    // Created without running: set the fields, then Start().
    explicit TIRQThread(TWindowThread& window);
    // Ends the body before the object goes: asks it to stop, aborts the card's
    // wait until the body has returned, and meanwhile lets the window's thread
    // answer a hand-over the body may be blocked in. Call on the window's thread.
    ~TIRQThread();
    TIRQThread(const TIRQThread&) = delete;
    TIRQThread& operator=(const TIRQThread&) = delete;

    int32_t COSCount = 0;
    int32_t CardNum = 0;
    std::vector<TCOSData> COSData;
    uint32_t LastError = 0;
    // Run on the window's thread while the body waits.
    std::function<void(TIRQThread&)> IRQArrived;
    std::function<void(TIRQThread&)> IRQDone;

    void Start();
    // The body has returned.
    bool Finished() const { return Done; }
    void RequestTermination() { Terminated = true; }
    bool TerminationRequested() const { return Terminated; }

private:
    void Body();

    TWindowThread& Window;
    std::thread Thread;
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Done{false};
};
