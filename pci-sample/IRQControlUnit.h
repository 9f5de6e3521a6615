// TIRQControl: interrupt detection and the watchdog exercises on the cards of
// a TCardContext. It starts and ends the detection threads, runs the watchdog
// timing test on its own timer, and reports through the context's card logs;
// it knows nothing of the view's widgets, so any view can drive it.
#pragma once

#include <cstdint>
#include <vector>

#include <QObject>
#include <QString>

#include "CardContext.h"
#include "IRQThreadUnit.h"

class QTimer;

// How the driver restarts the computer when it handles a watchdog interrupt;
// the values are the driver's action codes.
enum class TWatchdogRestart : uint32_t { None = 0, Soft = 2, MostlySoft = 4 };

class TIRQControl : public QObject {
    Q_OBJECT
public:
    TIRQControl(TCardContext& context, QObject* parent);
    ~TIRQControl() override;

    // Stops the timing test and ends every detection thread; their last
    // reports reach the context before this returns, so call it while the
    // context is still whole.
    void Shutdown();

    // Each of these acts on the card selected at the moment of the call.

    // The view passes the restart action and the disable choice the user set.
    void HandleWatchdogIRQ(TWatchdogRestart restart, bool disableTimer);

public slots:
    void GenIRQButtonClick();
    void COSIRQButtonClick();
    void AbortButtonClick();
    void GoWDGButtonClick();
    void CancelWDGButtonClick();
    void TempButtonClick();
    void StatusButtonClick();
    void RebootButtonClick();

signals:
    // A reading for the view to show, already as text.
    void TempRead(const QString& text);
    void StatusRead(const QString& text);

private slots:
    void ThreadIRQArrived(TIRQThread* thread);
    void ThreadIRQDone(TIRQThread* thread);
    void WDGPetTimer();
    void WDGWaitTimer();

private:
    void StartDetection(int32_t cosCount, const QString& message);
    void ReapThread(TIRQThread* thread);
    void StopIRQThreads();
    void SwitchWDGTimeHandler(void (TIRQControl::*handler)(), int intervalMs);

    TCardContext& Context;
    std::vector<TIRQThread*> IRQThreads;
    QTimer* WDGTime = nullptr;
};
