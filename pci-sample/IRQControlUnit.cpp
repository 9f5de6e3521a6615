// Interrupt detection and the watchdog exercises of the sample program.
#include "IRQControlUnit.h"

#include <algorithm>
#include <cstdio>

#include "HexText.h"
#include "PELMOR.h"

namespace {
// These codes are compared with the thread's LastError in IRQDone. Any other value gets the
// generic driver-error log line.
constexpr uint32_t ERROR_INVALID_FUNCTION_CODE = 1;
constexpr uint32_t ERROR_OPERATION_ABORTED_CODE = 995;
// The timing test pets once a second, three times, and then polls the status every 100 ms until
// the watchdog fires.
constexpr int kPetIntervalMs = 1000;
constexpr int kWaitIntervalMs = 100;
constexpr int kPets = 3;
constexpr uint32_t kWatchdogStatusRegister = 4;
// Timer clock of the watchdog cards, in MHz.
constexpr double kWatchdogClockMHz = 2.08333;

// Bit 0 of the status register stays set until the watchdog fires.
bool WatchdogStatusBit(const TCardData& card) { return InPortB(card.BaseAddr + kWatchdogStatusRegister) & 1; }
}  // namespace

TIRQControl::TIRQControl(TCardContext& context, TWindowThread& window, TViewTimer& timer)
    : Context(context), Window(window), WDGTime(timer) {}

// The threads' callbacks capture this, so every thread must end before the object goes.
TIRQControl::~TIRQControl() { StopIRQThreads(); }

void TIRQControl::Shutdown() {
    StopWDGTime();
    StopIRQThreads();
}

// Finished threads are freed before a new one is added, so the list does not grow with dead
// entries. The log line is written only after the thread has started.
void TIRQControl::StartDetection(int32_t cosCount, const std::string& message) {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    ReapFinishedThreads();
    auto thread = std::make_unique<TIRQThread>(Window);
    thread->COSCount = cosCount;
    thread->CardNum = card;
    // Both callbacks run on the window's thread while the body is blocked in its hand-over.
    thread->IRQArrived = [this](TIRQThread& t) { IRQArrived(t); };
    thread->IRQDone = [this](TIRQThread& t) { IRQDone(t); };
    thread->Start();
    IRQThreads.push_back(std::move(thread));
    Context.AddCardLog(card, message);
}

void TIRQControl::GenIRQButtonClick() {
    StartDetection(0, "Detecting generic IRQs; generate IRQs to see this sample count them. Press "
                      "\"Abort IRQ Detect\" to cancel when done.");
}

// The card's COSCount decides the wait. A count of 0 makes the thread use the plain wait and count
// IRQs, the same as generic detection.
void TIRQControl::COSIRQButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    StartDetection(Context.Card(card).COSCount,
                   "Detecting COS IRQs; change the input data to see the COS data update. Press "
                   "\"Abort IRQ Detect\" to cancel when done.");
}

// The body is blocked until this returns, so copying COSData does not overlap its next wait.
void TIRQControl::IRQArrived(TIRQThread& thread) {
    TCardData& card = Context.Card(thread.CardNum);
    if (thread.COSCount == 0)
        ++card.IRQCount;
    else
        card.COSData = thread.COSData;
    Context.CardChanged(thread.CardNum);
}

// Called once, after the wait loop ends with a zero result. The code picks which of the three log
// lines to write.
void TIRQControl::IRQDone(TIRQThread& thread) {
    switch (thread.LastError) {
    case ERROR_OPERATION_ABORTED_CODE: Context.AddCardLog(thread.CardNum, "IRQ request aborted."); break;
    case ERROR_INVALID_FUNCTION_CODE:
        Context.AddCardLog(thread.CardNum, "Error: this card already has a pending IRQ request. IRQ request aborted.");
        break;
    default: Context.AddCardLog(thread.CardNum, "Some error occurred in the driver. IRQ request aborted."); break;
    }
}

// A thread whose body has returned is freed here, never by itself.
void TIRQControl::ReapFinishedThreads() {
    // The erase-remove idiom. Destroying a finished thread only joins it, because its Done flag is
    // already set.
    IRQThreads.erase(std::remove_if(IRQThreads.begin(), IRQThreads.end(),
                                    [](const std::unique_ptr<TIRQThread>& t) { return t->Finished(); }),
                     IRQThreads.end());
}

size_t TIRQControl::IRQThreadCount() {
    ReapFinishedThreads();
    return IRQThreads.size();
}

// Swapping first leaves the member list empty while each destructor aborts, pumps hand-overs and
// joins.
void TIRQControl::StopIRQThreads() {
    std::vector<std::unique_ptr<TIRQThread>> threads;
    threads.swap(IRQThreads);
    threads.clear();  // each aborts and joins
}

void TIRQControl::AbortButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    // A successful abort also makes the thread's wait return, and IRQDone then logs the aborted
    // code.
    Context.AddCardLog(card, AbortRequest(card) ? "Aborting IRQ detection..." : "No IRQ request to abort.");
}

void TIRQControl::HandleWatchdogIRQ(TWatchdogRestart restart, bool disableTimer) {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    // The disable choice adds 1 to the restart code. For example, Soft (2) with the timer disabled
    // gives action 3, and None with it disabled gives 1.
    const uint32_t action = uint32_t(restart) + (disableTimer ? 1 : 0);
    WDGHandleIRQ(card, action);
    Context.AddCardLog(card, "Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel.");
}

std::string TIRQControl::TempButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return {};
    char text[32];
    // %.15g prints up to 15 significant digits with no trailing zeros; for example, 41.5 prints as
    // "41.5".
    std::snprintf(text, sizeof text, "%.15g", WDGReadTemp(card));
    return text;
}

std::string TIRQControl::StatusButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return {};
    return HexText(WDGReadStatus(card), 2);
}

void TIRQControl::RebootButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    Context.AddCardLog(card, EmergencyReboot() ? "Rebooting..." : "Reboot failed.");
}

void TIRQControl::StopWDGTime() {
    // The phase goes to Idle before the timer stops, so a tick that was already queued only stops
    // the timer again.
    Phase = TWDGPhase::Idle;
    WDGTime.Stop();
}

void TIRQControl::CancelWDGButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    WDGStop(card);
    StopWDGTime();
    Context.AddCardLog(card, "Watchdog timing cancelled.");
}

void TIRQControl::GoWDGButtonClick() {
    const int card = Context.SelectedCard();
    if (card < 0) return;
    // The card is stored in WDGTimeTag, so later ticks act on this card even if the selection
    // changes.
    WDGSetTimeout(card, 2000.0, kWatchdogClockMHz);
    WDGSetResetDuration(card, 1.0, kWatchdogClockMHz);
    WDGStart(card);
    Context.AddCardLog(card, "Watchdog timing started...");
    Context.Card(card).PetCount = 0;
    WDGTimeTag = card;
    Phase = TWDGPhase::Pet;
    WDGTime.Start(kPetIntervalMs);
}

void TIRQControl::WDGTimeTick() {
    switch (Phase) {
    case TWDGPhase::Pet: WDGPetTimer(); break;
    case TWDGPhase::Wait: WDGWaitTimer(); break;
    case TWDGPhase::Idle: WDGTime.Stop(); break;  // a tick already queued when the test ended
    }
}

// A cleared status bit during the pet phase means the watchdog fired too soon. Ticks 1 to 3 pet
// the card. On tick 4, PetCount becomes 4 and exceeds kPets, so the test switches to the 100 ms
// wait phase.
void TIRQControl::WDGPetTimer() {
    const int card = WDGTimeTag;
    TCardData& data = Context.Card(card);
    if (!WatchdogStatusBit(data)) {
        Context.AddCardLog(card, "Watchdog timed out early!");
        StopWDGTime();
        return;
    }
    if (++data.PetCount <= kPets) {
        WDGPet(card);
        Context.AddCardLog(card, "Petting watchdog, pet " + std::to_string(data.PetCount) + " of 3...");
        return;
    }
    Context.AddCardLog(card, "Waiting for timeout...");
    Phase = TWDGPhase::Wait;
    WDGTime.Start(kWaitIntervalMs);
}

// Each tick returns until the status bit clears.
void TIRQControl::WDGWaitTimer() {
    const int card = WDGTimeTag;
    if (WatchdogStatusBit(Context.Card(card))) return;
    Context.AddCardLog(card, "Watchdog timed out.");
    StopWDGTime();
}
