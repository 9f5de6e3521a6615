// Interrupt detection and the watchdog exercises of the sample program.
#include "IRQControlUnit.h"

#include <algorithm>

#include <QPointer>
#include <QTimer>
#include <QVariant>

#include "HexText.h"
#include "PELMOR.h"

namespace {
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr int kPetIntervalMs = 1000;
constexpr int kWaitIntervalMs = 100;
constexpr int kPets = 3;
constexpr uint32_t kWatchdogStatusRegister = 4;
// Timer clock of the watchdog cards, in MHz.
constexpr double kWatchdogClockMHz = 2.08333;

// Bit 0 of the status register stays set until the watchdog fires.
bool WatchdogStatusBit(const TCardData& card) { return InPortB(card.BaseAddr + kWatchdogStatusRegister) & 1; }
}  // namespace

TIRQControl::TIRQControl(TCardContext& context, QObject* parent) : QObject(parent), Context(context) {
    WDGTime = new QTimer(this);
    WDGTime->setObjectName(QStringLiteral("WDGTime"));
}

TIRQControl::~TIRQControl() { StopIRQThreads(); }

void TIRQControl::Shutdown() {
    WDGTime->stop();
    StopIRQThreads();
}

void TIRQControl::StartDetection(int32_t cosCount, const QString& message) {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    auto* thread = new TIRQThread(this);
    thread->COSCount = cosCount;
    thread->CardNum = card;
    connect(thread, &TIRQThread::IRQArrived, this, &TIRQControl::ThreadIRQArrived, Qt::BlockingQueuedConnection);
    connect(thread, &TIRQThread::IRQDone, this, &TIRQControl::ThreadIRQDone, Qt::BlockingQueuedConnection);
    connect(thread, &QThread::finished, this, [this, guarded = QPointer<TIRQThread>(thread)] {
        if (guarded) ReapThread(guarded);
    });
    IRQThreads.push_back(thread);
    thread->start();
    Context.AddCardLog(card, message);
}

void TIRQControl::GenIRQButtonClick() {
    StartDetection(0, QStringLiteral("Detecting generic IRQs; generate IRQs to see this sample count them. Press "
                                     "\"Abort IRQ Detect\" to cancel when done."));
}

void TIRQControl::COSIRQButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    StartDetection(Context.Card(card).COSCount,
                   QStringLiteral("Detecting COS IRQs; change the input data to see the COS data update. Press "
                                  "\"Abort IRQ Detect\" to cancel when done."));
}

void TIRQControl::ThreadIRQArrived(TIRQThread* thread) {
    TCardData& card = Context.Card(thread->CardNum);
    if (thread->COSCount == 0)
        ++card.IRQCount;
    else
        card.COSData = thread->COSData;
    Context.CardChanged(thread->CardNum);
}

void TIRQControl::ThreadIRQDone(TIRQThread* thread) {
    switch (thread->LastError) {
    case ERROR_OPERATION_ABORTED: Context.AddCardLog(thread->CardNum, QStringLiteral("IRQ request aborted.")); break;
    case ERROR_INVALID_FUNCTION:
        Context.AddCardLog(thread->CardNum,
                           QStringLiteral("Error: this card already has a pending IRQ request. IRQ request aborted."));
        break;
    default:
        Context.AddCardLog(thread->CardNum, QStringLiteral("Some error occurred in the driver. IRQ request aborted."));
        break;
    }
}

// A thread whose body has returned is freed here, never by itself.
void TIRQControl::ReapThread(TIRQThread* thread) {
    const auto it = std::find(IRQThreads.begin(), IRQThreads.end(), thread);
    if (it == IRQThreads.end()) return;
    IRQThreads.erase(it);
    delete thread;
}

void TIRQControl::StopIRQThreads() {
    std::vector<TIRQThread*> threads;
    threads.swap(IRQThreads);
    for (TIRQThread* thread : threads) delete thread;  // aborts and joins
}

void TIRQControl::AbortButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    Context.AddCardLog(card, AbortRequest(card) ? QStringLiteral("Aborting IRQ detection...")
                                                : QStringLiteral("No IRQ request to abort."));
}

void TIRQControl::HandleWatchdogIRQ(TWatchdogRestart restart, bool disableTimer) {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    const uint32_t action = uint32_t(restart) + (disableTimer ? 1 : 0);
    WDGHandleIRQ(card, action);
    Context.AddCardLog(card, QStringLiteral("Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel."));
}

void TIRQControl::TempButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    emit TempRead(QString::number(WDGReadTemp(card), 'g', 15));
}

void TIRQControl::StatusButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    emit StatusRead(HexText(WDGReadStatus(card), 2));
}

void TIRQControl::RebootButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    Context.AddCardLog(card, EmergencyReboot() ? QStringLiteral("Rebooting...") : QStringLiteral("Reboot failed."));
}

void TIRQControl::CancelWDGButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    WDGStop(card);
    WDGTime->stop();
    Context.AddCardLog(card, QStringLiteral("Watchdog timing cancelled."));
}

void TIRQControl::SwitchWDGTimeHandler(void (TIRQControl::*handler)(), int intervalMs) {
    WDGTime->disconnect(this);
    connect(WDGTime, &QTimer::timeout, this, handler);
    WDGTime->setInterval(intervalMs);
}

void TIRQControl::GoWDGButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    WDGSetTimeout(card, 2000.0, kWatchdogClockMHz);
    WDGSetResetDuration(card, 1.0, kWatchdogClockMHz);
    WDGStart(card);
    Context.AddCardLog(card, QStringLiteral("Watchdog timing started..."));
    Context.Card(card).PetCount = 0;
    WDGTime->setProperty("Tag", card);
    SwitchWDGTimeHandler(&TIRQControl::WDGPetTimer, kPetIntervalMs);
    WDGTime->start();
}

void TIRQControl::WDGPetTimer() {
    const int card = WDGTime->property("Tag").toInt();
    TCardData& data = Context.Card(card);
    if (!WatchdogStatusBit(data)) {
        Context.AddCardLog(card, QStringLiteral("Watchdog timed out early!"));
        WDGTime->stop();
        return;
    }
    if (++data.PetCount <= kPets) {
        WDGPet(card);
        Context.AddCardLog(card, QStringLiteral("Petting watchdog, pet %1 of 3...").arg(data.PetCount));
        return;
    }
    Context.AddCardLog(card, QStringLiteral("Waiting for timeout..."));
    SwitchWDGTimeHandler(&TIRQControl::WDGWaitTimer, kWaitIntervalMs);
}

void TIRQControl::WDGWaitTimer() {
    const int card = WDGTime->property("Tag").toInt();
    if (WatchdogStatusBit(Context.Card(card))) return;
    Context.AddCardLog(card, QStringLiteral("Watchdog timed out."));
    WDGTime->stop();
}
