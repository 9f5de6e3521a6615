// The interrupt and watchdog controls of the "PELMOR Sample" window.
#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>

#include "HexText.h"
#include "MainUnit.h"
#include "PELMOR.h"

namespace {
// The two driver results IRQDone tells apart; any other LastError gets the general driver message.
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
// Timing test pacing: the watchdog is petted once a second kPets times, then polled every 100 ms
// until its status bit drops.
constexpr int kPetIntervalMs = 1000;
constexpr int kWaitIntervalMs = 100;
constexpr int kPets = 3;
// Offset from the card's base address of the port whose bit 0 WatchdogStatusBit reads.
constexpr uint32_t kWatchdogStatusRegister = 4;
// Timer clock of the watchdog cards, in MHz.
constexpr double kWatchdogClockMHz = 2.08333;
}  // namespace

// Starts one detection thread for the selected card; cosCount 0 means generic counting. Both
// reports use blocking queued connections, so the thread waits until the window thread has handled
// each one. The finished handler holds a QPointer, so it does nothing for a thread that
// StopIRQThreads has already deleted.
void TMainForm::StartDetection(int32_t cosCount, const QString& message) {
    const int card = SelectedCard();
    if (card < 0) return;
    auto* thread = new TIRQThread(this);
    thread->COSCount = cosCount;
    thread->CardNum = card;
    connect(thread, &TIRQThread::IRQArrived, this, &TMainForm::IRQArrived, Qt::BlockingQueuedConnection);
    connect(thread, &TIRQThread::IRQDone, this, &TMainForm::IRQDone, Qt::BlockingQueuedConnection);
    connect(thread, &QThread::finished, this, [this, guarded = QPointer<TIRQThread>(thread)] {
        if (guarded) ReapThread(guarded);
    });
    IRQThreads.push_back(thread);
    thread->start();
    AddCardLog(card, message);
}

void TMainForm::GenIRQButtonClick() {
    StartDetection(0, QStringLiteral("Detecting generic IRQs; generate IRQs to see this sample count them. Press "
                                     "\"Abort IRQ Detect\" to cancel when done."));
}

// Hands the thread the card's COS group count, which IRQArrived uses to copy COS data instead of
// counting IRQs.
void TMainForm::COSIRQButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    StartDetection(CardData[size_t(card)].COSCount,
                   QStringLiteral("Detecting COS IRQs; change the input data to see the COS data update. Press "
                                  "\"Abort IRQ Detect\" to cancel when done."));
}

// Runs on the window thread while the reporting thread waits, so reading thread->COSData here
// cannot overlap its next update.
void TMainForm::IRQArrived(TIRQThread* thread) {
    TCardData& card = CardData[size_t(thread->CardNum)];
    if (thread->COSCount == 0)
        ++card.IRQCount;
    else
        card.COSData = thread->COSData;
    if (thread->CardNum == SelectedCard()) CardComboChange();
}

void TMainForm::IRQDone(TIRQThread* thread) {
    switch (thread->LastError) {
    case ERROR_OPERATION_ABORTED: AddCardLog(thread->CardNum, QStringLiteral("IRQ request aborted.")); break;
    case ERROR_INVALID_FUNCTION:
        AddCardLog(thread->CardNum,
                   QStringLiteral("Error: this card already has a pending IRQ request. IRQ request aborted."));
        break;
    default:
        AddCardLog(thread->CardNum, QStringLiteral("Some error occurred in the driver. IRQ request aborted."));
        break;
    }
}

// A thread whose body has returned is freed by the window, never by itself.
void TMainForm::ReapThread(TIRQThread* thread) {
    // The lookup makes a second report for the same thread, or one for a thread already taken by
    // StopIRQThreads, do nothing.
    const auto it = std::find(IRQThreads.begin(), IRQThreads.end(), thread);
    if (it == IRQThreads.end()) return;
    IRQThreads.erase(it);
    delete thread;
}

// IRQThreads is emptied before the deletes, so a later ReapThread for any of these threads finds
// none of them.
void TMainForm::StopIRQThreads() {
    std::vector<TIRQThread*> threads;
    threads.swap(IRQThreads);
    for (TIRQThread* thread : threads) delete thread;  // aborts and joins
}

void TMainForm::AbortButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    AddCardLog(card, AbortRequest(card) ? QStringLiteral("Aborting IRQ detection...")
                                        : QStringLiteral("No IRQ request to abort."));
}

// Encodes the choice as a number: 2 for soft restart, 4 for mostly soft, 0 for none, plus 1 when
// the watchdog is to be disabled. For example, Soft with the box checked sends 3.
void TMainForm::WDGIRQButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    uint32_t action = SoftRadio->isChecked() ? 2 : MostlySoftRadio->isChecked() ? 4 : 0;
    if (DisableWDGCheck->isChecked()) action += 1;
    WDGHandleIRQ(card, action);
    AddCardLog(card, QStringLiteral("Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel."));
}

void TMainForm::TempButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    // Up to 15 significant digits.
    TempLabel->setText(QString::number(WDGReadTemp(card), 'g', 15));
}

void TMainForm::StatusButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    StatusLabel->setText(HexText(WDGReadStatus(card), 2));
}

// EmergencyReboot takes no card; the selected card only decides which log receives the outcome.
void TMainForm::RebootButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    AddCardLog(card, EmergencyReboot() ? QStringLiteral("Rebooting...") : QStringLiteral("Reboot failed."));
}

// Stops the pacing timer whichever handler, pet or wait, it is running.
void TMainForm::CancelWDGButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    WDGStop(card);
    WDGTime->stop();
    AddCardLog(card, QStringLiteral("Watchdog timing cancelled."));
}

// Every connection from WDGTime to this window is dropped before the new handler is connected, so
// the pet and wait handlers never both run on one tick. setInterval on a running timer restarts it
// with the new interval.
void TMainForm::SwitchWDGTimeHandler(void (TMainForm::*handler)(), int intervalMs) {
    WDGTime->disconnect(this);
    connect(WDGTime, &QTimer::timeout, this, handler);
    WDGTime->setInterval(intervalMs);
}

// The timer handlers take no arguments, so the card number travels on the timer as its Tag
// property; the pet count is reset for the new run.
void TMainForm::GoWDGButtonClick() {
    const int card = SelectedCard();
    if (card < 0) return;
    WDGSetTimeout(card, 2000.0, kWatchdogClockMHz);
    WDGSetResetDuration(card, 1.0, kWatchdogClockMHz);
    WDGStart(card);
    AddCardLog(card, QStringLiteral("Watchdog timing started..."));
    CardData[size_t(card)].PetCount = 0;
    WDGTime->setProperty("Tag", card);
    SwitchWDGTimeHandler(&TMainForm::WDGPetTimer, kPetIntervalMs);
    WDGTime->start();
}

// The timing test reads bit 0 set as the watchdog still counting and clear as timed out.
bool TMainForm::WatchdogStatusBit(int card) const {
    return InPortB(CardData[size_t(card)].BaseAddr + kWatchdogStatusRegister) & 1;
}

// Each tick first checks that the watchdog has not already expired. Ticks 1 to 3 pet it and log
// the count; tick 4 switches to the 100 ms wait handler without petting, so the watchdog then runs
// out.
void TMainForm::WDGPetTimer() {
    const int card = WDGTime->property("Tag").toInt();
    if (!WatchdogStatusBit(card)) {
        AddCardLog(card, QStringLiteral("Watchdog timed out early!"));
        WDGTime->stop();
        return;
    }
    TCardData& data = CardData[size_t(card)];
    if (++data.PetCount <= kPets) {
        WDGPet(card);
        AddCardLog(card, QStringLiteral("Petting watchdog, pet %1 of 3...").arg(data.PetCount));
        return;
    }
    AddCardLog(card, QStringLiteral("Waiting for timeout..."));
    SwitchWDGTimeHandler(&TMainForm::WDGWaitTimer, kWaitIntervalMs);
}

// Polls until the status bit clears, then logs the timeout and stops the timer.
void TMainForm::WDGWaitTimer() {
    const int card = WDGTime->property("Tag").toInt();
    if (WatchdogStatusBit(card)) return;
    AddCardLog(card, QStringLiteral("Watchdog timed out."));
    WDGTime->stop();
}
