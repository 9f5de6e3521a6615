/*
 * Runs the Win32 form of the sample window over the same card logic as the Qt window. Create
 * registers the class and builds every control from the layout table. It then makes the
 * TIRQControl, passing this window as its card context, window thread and timer. Handle receives
 * the window's messages: WM_COMMAND goes through Command to the register helpers or the IRQ
 * control, WM_TIMER drives the watchdog timing test, and WM_RUN_HANDED_OVER runs work sent by
 * detection threads. Close aborts all requests and shuts the IRQ control down before destroying
 * the window.
 */
#include "DrellingWindow.h"

#include <commctrl.h>

#include "DrellingIds.h"
#include "HexText.h"
#include "SampleCards.h"
#include "Win32View.h"

namespace {

// Private message whose lParam points at the std::function that Run hands over.
constexpr UINT WM_RUN_HANDED_OVER = WM_APP + 1;
// The single timer ID, shared by Start, Stop and WM_TIMER.
constexpr UINT_PTR kWDGTimeId = 1;
constexpr int kClientWidth = kDrellingWidth, kClientHeight = kDrellingHeight;
constexpr int kPanelWidth = kControlPanelWidth, kTop = kControlPanelTop;
constexpr wchar_t kClassName[] = L"TDrellingMainForm";

DWORD StyleOf(const TControlPlace& place) {
    switch (place.Kind) {
    case TControlKind::Group: return BS_GROUPBOX;
    case TControlKind::Label: return SS_LEFT;
    case TControlKind::CentredLabel: return SS_CENTER;
    case TControlKind::Edit: return ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER;
    case TControlKind::Button: return BS_PUSHBUTTON | WS_TABSTOP;
    case TControlKind::Radio:
        // The first radio button starts the group the arrow keys move in.
        return BS_AUTORADIOBUTTON | (place.Id == idMostlySoftRadio ? WS_GROUP | WS_TABSTOP : 0);
    // WS_GROUP here ends the radio group, so the arrow keys stay among the three radios.
    case TControlKind::Check: return BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP;
    }
    return 0;
}

// Group boxes, buttons, radios and checks are all BUTTON class controls; only their style differs.
const wchar_t* ClassOf(TControlKind kind) {
    switch (kind) {
    case TControlKind::Label:
    case TControlKind::CentredLabel: return L"STATIC";
    case TControlKind::Edit: return L"EDIT";
    default: return L"BUTTON";
    }
}

}  // namespace

TDrellingWindow::TDrellingWindow() = default;

// IRQControl is null when Create failed before making it.
TDrellingWindow::~TDrellingWindow() {
    if (IRQControl) IRQControl->Shutdown();
}

// Order matters: the controls exist before the IRQ control is made, and FormCreate fills them
// last. Until IRQControl is set, Command ignores clicks and WM_TIMER is dropped.
bool TDrellingWindow::Create() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &MemberWindowProc<TDrellingWindow>;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    RegisterClassExW(&windowClass);
    Window = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kDrellingCaption, WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
    if (!Window) return false;
    SetClientSize(Window, kClientWidth, kClientHeight);
    CenterOnScreen(Window);
    BuildControls();
    IRQControl = std::make_unique<TIRQControl>(*this, *this, *this);
    FormCreate();
    return true;
}

void TDrellingWindow::BuildControls() {
    // For a drop-down list combo, the 200 height covers its open list, not the closed box.
    MakeControl(Window, L"COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 8, 8, kClientWidth - 16, 200,
                idCardCombo);
    MakeControl(Window, L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, kPanelWidth + 8, kTop,
                240, 395, idLogMemo, WS_EX_CLIENTEDGE);
    // All controls are the window's own, so that their notifications reach it;
    // a group box's controls are placed over it.
    for (size_t i = 0; i < kDrellingControlCount; ++i) {
        const TControlPlace& place = kDrellingControls[i];
        // Layout coordinates are relative to the panel top, and also to the group box for a
        // control inside one. For example, a control at (10, 20) in a group at (0, 100) lands at x
        // 10 and y 120 + kTop.
        int x = place.X, y = place.Y + kTop;
        if (const TControlPlace* group = place.Group ? DrellingControl(place.Group) : nullptr) {
            x += group->X;
            y += group->Y;
        }
        MakeControl(Window, ClassOf(place.Kind), place.Text, StyleOf(place), x, y, place.Width, place.Height,
                    place.Id);
    }
    // Soft restart is the initial choice.
    CheckRadioButton(Window, idMostlySoftRadio, idNoRestartRadio, idSoftRadio);
}

// The group box and its controls are siblings, not parent and children, so every control placed in
// the group is shown or hidden with the box.
void TDrellingWindow::ShowGroup(int groupId, bool show) {
    for (size_t i = 0; i < kDrellingControlCount; ++i) {
        const TControlPlace& place = kDrellingControls[i];
        if (place.Id == groupId || place.Group == groupId) ShowWindow(Item(place.Id), show ? SW_SHOW : SW_HIDE);
    }
}

// With no cards, it hides the three IRQ groups, may warn about the kernel driver, disables every
// control placed in a group and shows the no-cards text.
void TDrellingWindow::FormCreate() {
    SendMessageW(Item(idCardCombo), CB_RESETCONTENT, 0, 0);
    TSampleCards list = ListSampleCards();
    if (list.Cards.empty()) {
        for (int group : {idGenGroup, idCOSGroup, idWDGGroup}) ShowGroup(group, false);
        if (list.KernelDriverMissing)
            MessageBoxW(Window, Wide(kNoKernelDriverText).c_str(), L"Warning", MB_OKCANCEL | MB_ICONWARNING);
        for (size_t i = 0; i < kDrellingControlCount; ++i)
            if (kDrellingControls[i].Group) EnableWindow(Item(kDrellingControls[i].Id), FALSE);
        SetText(Item(idLogMemo), kNoCardsText);
        return;
    }
    CardData = std::move(list.Cards);
    for (const std::string& item : list.Items) {
        // Card names are in the system's 8-bit code page.
        SendMessageA(Item(idCardCombo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the view is filled by calling CardComboChange
    // directly.
    SendMessageW(Item(idCardCombo), CB_SETCURSEL, 0, 0);
    CardComboChange();
}

int TDrellingWindow::SelectedCard() const {
    // CB_GETCURSEL answers CB_ERR, which is -1, when nothing is selected; the check below turns
    // that, and any index past the records, into -1.
    const LRESULT index = SendMessageW(Item(idCardCombo), CB_GETCURSEL, 0, 0);
    return index >= 0 && size_t(index) < CardData.size() ? int(index) : -1;
}

TCardData& TDrellingWindow::Card(int card) { return CardData[size_t(card)]; }

void TDrellingWindow::AddCardLog(int card, const std::string& message) {
    if (card < 0 || size_t(card) >= CardData.size()) return;
    AppendCardLog(CardData[size_t(card)], message);
    CardChanged(card);
}

void TDrellingWindow::CardChanged(int card) {
    if (card == SelectedCard()) CardComboChange();
}

// After the whole log is set, the caret is moved to the end and scrolled into view so the newest
// message shows. The COS text is set only for COS cards.
void TDrellingWindow::CardComboChange() {
    const int index = SelectedCard();
    if (index < 0) return;
    const TCardData& card = CardData[size_t(index)];
    HWND log = Item(idLogMemo);
    SetText(log, card.Log);  // the edit shows CR LF line ends as they are
    const LRESULT end = SendMessageW(log, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(log, EM_SETSEL, WPARAM(end), LPARAM(end));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
    SetText(Item(idIRQCountLabel), IRQCountText(card));
    if (card.COSCount > 0) SetText(Item(idCOSLabel), COSText(card));
    ShowGroup(idCOSGroup, card.COSCount > 0);
    ShowGroup(idWDGGroup, card.IsWatchdog);
    SetText(Item(idTempLabel), "");
    SetText(Item(idStatusLabel), "");
}

// The three button pairs follow RegisterWidthsFor, as in the Qt window.
void TDrellingWindow::OffsetEditChange() {
    const TRegisterWidths widths = RegisterWidthsFor(GetText(Item(idOffsetEdit)));
    for (int id : {idRead8Button, idWrite8Button}) EnableWindow(Item(id), widths.Bits8);
    for (int id : {idRead16Button, idWrite16Button}) EnableWindow(Item(id), widths.Bits16);
    for (int id : {idRead32Button, idWrite32Button}) EnableWindow(Item(id), widths.Bits32);
}

void TDrellingWindow::ReadRegister(int width) {
    const int card = SelectedCard();
    const std::optional<uint32_t> offset = ParseHex(GetText(Item(idOffsetEdit)));
    if (card < 0 || !offset) return;  // the buttons are disabled then
    SetText(Item(idDataEdit), ::ReadRegister(card, *offset, width));
}

void TDrellingWindow::WriteRegister(int width) {
    const int card = SelectedCard();
    const std::optional<uint32_t> offset = ParseHex(GetText(Item(idOffsetEdit)));
    if (card < 0 || !offset) return;
    const std::string data = GetText(Item(idDataEdit));
    const std::optional<std::string> sent = ::WriteRegister(card, *offset, data, width);
    // On bad data nothing is written and the edit keeps the typed text.
    if (!sent) {
        // What the application's default error handler shows for a bad number.
        MessageBoxW(Window, Wide(InvalidIntegerText(data)).c_str(), L"Drelling", MB_OK | MB_ICONERROR);
        return;
    }
    SetText(Item(idDataEdit), *sent);
}

// The chain tests Soft first, then MostlySoft, and falls back to None.
void TDrellingWindow::WDGIRQButtonClick() {
    const TWatchdogRestart restart = IsDlgButtonChecked(Window, idSoftRadio)         ? TWatchdogRestart::Soft
                                     : IsDlgButtonChecked(Window, idMostlySoftRadio) ? TWatchdogRestart::MostlySoft
                                                                                     : TWatchdogRestart::None;
    IRQControl->HandleWatchdogIRQ(restart, IsDlgButtonChecked(Window, idDisableWDGCheck) == BST_CHECKED);
}

// Combo and edit notifications are handled before the click test. Every other control acts only on
// BN_CLICKED, and only once IRQControl exists. The temperature and status come back as text for
// their labels.
void TDrellingWindow::Command(int id, int code) {
    if (id == idCardCombo) {
        if (code == CBN_SELCHANGE) CardComboChange();
        return;
    }
    if (id == idOffsetEdit) {
        if (code == EN_CHANGE) OffsetEditChange();
        return;
    }
    if (code != BN_CLICKED || !IRQControl) return;
    switch (id) {
    case idRead32Button: ReadRegister(32); break;
    case idRead16Button: ReadRegister(16); break;
    case idRead8Button: ReadRegister(8); break;
    case idWrite32Button: WriteRegister(32); break;
    case idWrite16Button: WriteRegister(16); break;
    case idWrite8Button: WriteRegister(8); break;
    case idGenIRQButton: IRQControl->GenIRQButtonClick(); break;
    case idAbortButton: IRQControl->AbortButtonClick(); break;
    case idCOSIRQButton: IRQControl->COSIRQButtonClick(); break;
    case idWDGIRQButton: WDGIRQButtonClick(); break;
    case idGoWDGButton: IRQControl->GoWDGButtonClick(); break;
    case idCancelWDGButton: IRQControl->CancelWDGButtonClick(); break;
    case idTempButton: SetText(Item(idTempLabel), IRQControl->TempButtonClick()); break;
    case idStatusButton: SetText(Item(idStatusLabel), IRQControl->StatusButtonClick()); break;
    case idRebootButton: IRQControl->RebootButtonClick(); break;
    default: break;
    }
}

// The card list stretches across the top and the log pane fills the right side.
void TDrellingWindow::Layout(int width, int height) {
    SetWindowPos(Item(idCardCombo), nullptr, 8, 8, width - 16, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(Item(idLogMemo), nullptr, kPanelWidth + 8, kTop, width - kPanelWidth - 16, height - kTop - 8,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TDrellingWindow::Close() {
    // FormCloseQuery: the waiting threads end; their last reports arrive here
    // before the window goes.
    AbortAllRequests();
    if (IRQControl) IRQControl->Shutdown();
    // DestroyWindow sends WM_DESTROY, whose handler ends the message loop.
    DestroyWindow(Window);
}

void TDrellingWindow::Run(const std::function<void()>& work) {
    // Sent, not posted: SendMessageW returns only after Handle has run the work, so the pointer to
    // work is valid throughout. From a detection thread it blocks until the window thread takes
    // sent messages.
    SendMessageW(Window, WM_RUN_HANDED_OVER, 0, reinterpret_cast<LPARAM>(&work));
}

void TDrellingWindow::Pump() {
    MSG message;
    // With PM_QS_SENDMESSAGE, PeekMessageW handles messages sent from other threads, so a Run
    // waiting on this thread can finish; PM_NOREMOVE leaves posted messages queued.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// SetTimer with an ID already in use replaces its interval, so switching from pet to wait pacing
// needs no Stop first.
void TDrellingWindow::Start(int intervalMs) { SetTimer(Window, kWDGTimeId, UINT(intervalMs), nullptr); }

void TDrellingWindow::Stop() { KillTimer(Window, kWDGTimeId); }

LRESULT TDrellingWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: Command(LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_TIMER:
        if (wParam == kWDGTimeId && IRQControl) IRQControl->WDGTimeTick();
        return 0;
    case WM_RUN_HANDED_OVER: (*reinterpret_cast<const std::function<void()>*>(lParam))(); return 0;
    case WM_SIZE:
        // WM_SIZE can arrive during CreateWindowExW, before BuildControls; the log edit's presence
        // shows that the controls exist.
        if (GetDlgItem(Window, idLogMemo)) Layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_CLOSE: Close(); return 0;
    case WM_DESTROY:
        // Clears the window's user-data slot, then ends the message loop.
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
    default: return DefWindowProcW(Window, message, wParam, lParam);
    }
}
