// TIRQControl: interrupt detection and the watchdog exercises on the cards of
// a TCardContext. It starts and ends the detection threads, runs the watchdog
// timing test on the view's timer, and reports through the context's card
// logs; it knows no window toolkit, so any view can drive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardContext.h"
#include "IRQThreadUnit.h"
#include "WindowThread.h"

// The window's timer of the timing test (WDGTime); the view calls
// TIRQControl::WDGTimeTick each time it fires.
class TViewTimer {
public:
    // (Re)starts the timer with this interval.
    virtual void Start(int intervalMs) = 0;
    virtual void Stop() = 0;

protected:
    ~TViewTimer() = default;
};

// How the driver restarts the computer when it handles a watchdog interrupt;
// the values are the driver's action codes.
enum class TWatchdogRestart : uint32_t { None = 0, Soft = 2, MostlySoft = 4 };

class TIRQControl {
public:
    TIRQControl(TCardContext& context, TWindowThread& window, TViewTimer& timer);
    ~TIRQControl();

    // Stops the timing test and ends every detection thread; their last
    // reports reach the context before this returns, so call it while the
    // context is still whole.
    void Shutdown();

    // Each of these acts on the card selected at the moment of the call.
    void GenIRQButtonClick();
    void COSIRQButtonClick();
    void AbortButtonClick();
    // The view passes the restart action and the disable choice the user set.
    void HandleWatchdogIRQ(TWatchdogRestart restart, bool disableTimer);
    void GoWDGButtonClick();
    void CancelWDGButtonClick();
    void RebootButtonClick();
    // The readings, as the labels show them; empty without a selected card.
    std::string TempButtonClick();
    std::string StatusButtonClick();

    // The view's timer fired.
    void WDGTimeTick();
    bool WDGTimeActive() const { return Phase != TWDGPhase::Idle; }
    // Detection threads not yet ended (finished ones are freed first).
    size_t IRQThreadCount();

private:
    enum class TWDGPhase { Idle, Pet, Wait };

    void StartDetection(int32_t cosCount, const std::string& message);
    void IRQArrived(TIRQThread& thread);
    void IRQDone(TIRQThread& thread);
    void ReapFinishedThreads();
    void StopIRQThreads();
    void WDGPetTimer();
    void WDGWaitTimer();
    void StopWDGTime();

    TCardContext& Context;
    TWindowThread& Window;
    TViewTimer& WDGTime;
    std::vector<std::unique_ptr<TIRQThread>> IRQThreads;
    TWDGPhase Phase = TWDGPhase::Idle;
    int WDGTimeTag = 0;  // the card of the timing test
};
