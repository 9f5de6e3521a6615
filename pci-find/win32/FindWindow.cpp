/*
 * Registers two window classes and builds the main window: a read-only text pane, a button strip
 * and the save button. It then passes the command line to its TFinder and turns the finder's
 * listing into child row windows stacked at the top, with one centred label per row text. Each row
 * window paints its own vertical gradient from the button-face colour and keeps its tinted flag in
 * its window extra bytes. Create must run before ShowUnlessHidden. On each WM_SIZE, Layout refits
 * the rows, their labels, the pane and the strip to the new size. The finder calls back through
 * the TFinderView overrides, and idle work goes through a FIFO queue that runs one item per posted
 * private message.
 */
#include "FindWindow.h"

#include "FindIds.h"
#include "Win32View.h"

namespace {

// WhenIdle posts this message once for each queued item, and each message runs at most one item,
// so posts and items stay matched.
constexpr UINT WM_IDLE_WORK = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TPELMORFindMainForm";

// Per row window: whether it is tinted (the heading is not).
constexpr int kTintedSlot = 0;

// Both classes are filled from one WNDCLASSEXW. The panel class keeps the instance and cursor but
// drops the brush and icon, and it reserves one LONG_PTR of extra bytes at offset 0 for the tinted
// flag. The return values are not checked.
void RegisterClasses(WNDPROC mainProc, WNDPROC panelProc) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A system colour index plus one is how Win32 accepts a system colour as a class background
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.lpfnWndProc = mainProc;
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
    windowClass.lpfnWndProc = panelProc;
    windowClass.lpszClassName = kCardPanelClass;
    windowClass.hbrBackground = nullptr;  // painted whole in WM_PAINT
    windowClass.hIcon = nullptr;
    // Without these extra bytes, the Get/SetWindowLongPtrW calls at kTintedSlot would have no slot
    // to read or write.
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    RegisterClassExW(&windowClass);
}

// The row's vertical gradient, one line per pixel row, under its labels.
void PaintCardPanel(HWND panel) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(panel, &paint);
    RECT client;
    GetClientRect(panel, &client);
    const COLORREF faceColour = GetSysColor(COLOR_BTNFACE);
    const TRgb face{GetRValue(faceColour), GetGValue(faceColour), GetBValue(faceColour)};
    const bool tinted = GetWindowLongPtrW(panel, kTintedSlot) != 0;
    const int h = client.bottom;
    // A new pen is made for each pixel row. The old pen is selected back before the new one is
    // deleted, so the DC never holds a deleted pen. A 40-pixel row makes and frees 40 pens per
    // paint.
    for (int y = 0; y < h; ++y) {
        const TRgb colour = GradientColor(face, tinted, y, h);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(colour.Red, colour.Green, colour.Blue));
        HGDIOBJ previous = SelectObject(dc, pen);
        MoveToEx(dc, 0, y, nullptr);
        LineTo(dc, client.right, y);
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
    EndPaint(panel, &paint);
}

}  // namespace

// The finder gets this window as its view and the system registry. Window is still null here, so
// the finder must not call back into the view until Create has run.
TFindWindow::TFindWindow() : Finder(*this, SystemRegistry()) {}

bool TFindWindow::Create(const std::vector<std::string>& arguments) {
    RegisterClasses(&MemberWindowProc<TFindWindow>, &TFindWindow::CardPanelProc);
    // The outer size given here is provisional; SetClientSize below corrects it to the client
    // size.
    Window = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kFindCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, CW_USEDEFAULT, kFindClientWidth, kFindBelowRows, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
    if (!Window) return false;
    SendMessageW(Window, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont()), FALSE);
    // Until the rows exist, the pane takes the whole client area above the strip. Layout later
    // starts it at RowsHeight.
    MakeControl(Window, L"EDIT", "", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 0, kFindClientWidth,
                kFindBelowRows - kFindAdminPanelHeight, idBlurbMemo, WS_EX_CLIENTEDGE);
    MakeControl(Window, L"STATIC", "", 0, 0, kFindBelowRows - kFindAdminPanelHeight, kFindClientWidth,
                kFindAdminPanelHeight, idAdminPanel);
    // The x of 136 and the +8 offset are repeated in Layout, so change both together.
    MakeControl(Window, L"BUTTON", "Save OSTREL Registry", BS_DEFPUSHBUTTON | WS_TABSTOP, 136,
                kFindBelowRows - kFindAdminPanelHeight + 8, 145, 25, idOSTRELRegButton);
    // FormCreate
    SetClientSize(Window, kFindClientWidth, kFindBelowRows);
    // The finder builds its listing from the arguments here, so ShowListing must follow it.
    Finder.Create(arguments);
    ShowListing();
    return true;
}

// Rows are stacked from y 0, each at its own height. Row r's label c gets the id idRowLabels + 5 r
// + c; for example, row 2's name label is 1011. Layout finds each label by that id inside its row
// window.
void TFindWindow::ShowListing() {
    const TCardListing& listing = Finder.Listing();
    SetText(GetDlgItem(Window, idBlurbMemo), listing.Blurb);
    int top = 0;
    for (size_t r = 0; r < listing.Rows.size(); ++r) {
        const TCardRow& row = listing.Rows[r];
        HWND panel = CreateWindowExW(0, kCardPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, top,
                                     kRowDesignWidth, row.Height, Window, nullptr, GetModuleHandleW(nullptr), nullptr);
        // The flag is stored before the row is first painted, so PaintCardPanel reads the right
        // value.
        SetWindowLongPtrW(panel, kTintedSlot, row.Tinted ? 1 : 0);
        for (size_t c = 0; c < row.Texts.size(); ++c)
            MakeControl(panel, L"STATIC", row.Texts[c], SS_CENTER | SS_CENTERIMAGE, kRowColumns[c].X, row.LabelTop(),
                        kRowColumns[c].Width, kRowLabelHeight, idRowLabels + int(5 * r + c));
        Rows.push_back(panel);
        top += row.Height;
    }
    // Layout starts the text pane at this height.
    RowsHeight = top;
    SetClientSize(Window, kFindClientWidth, listing.ClientHeight);
    // The button gets focus only when the listing has at least one row.
    if (!listing.Rows.empty()) SetFocus(GetDlgItem(Window, idOSTRELRegButton));
}

// Rows across the top, the text pane below them, the button strip at the bottom;
// in a row the name column widens and the right-hand columns follow the edge.
void TFindWindow::Layout(int width, int height) {
    // grow is the width beyond kFindClientWidth. In a window 100 pixels wider, the name label gets
    // 100 pixels wider and columns 2 to 4 move right by 100. Column 0 stays put, and grow goes
    // negative when the window is narrower.
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int top = 0;
    for (size_t r = 0; r < Rows.size(); ++r) {
        HWND row = Rows[r];
        RECT bounds;
        GetClientRect(row, &bounds);
        // The row keeps its own height, taken from its client rectangle.
        SetWindowPos(row, nullptr, 0, top, width, bounds.bottom, flags);
        const int grow = width - kFindClientWidth;
        for (int c = 1; c < 5; ++c) {
            HWND label = GetDlgItem(row, idRowLabels + int(5 * r) + c);
            RECT place;
            GetWindowRect(label, &place);
            // GetWindowRect gives screen coordinates. Mapping both corners into the row gives the
            // label's current y, which is kept.
            MapWindowPoints(nullptr, row, reinterpret_cast<POINT*>(&place), 2);
            if (c == 1)
                SetWindowPos(label, nullptr, kRowColumns[1].X, place.top, kRowColumns[1].Width + grow, kRowLabelHeight,
                             flags);
            else
                SetWindowPos(label, nullptr, kRowColumns[size_t(c)].X + grow, place.top, 0, 0, flags | SWP_NOSIZE);
        }
        // The gradient spans the full width, so the whole row is repainted after a width change.
        InvalidateRect(row, nullptr, TRUE);
        top += bounds.bottom;
    }
    // The strip stays pinned to the bottom, and the text pane fills the space between the rows and
    // the strip.
    const int stripTop = height - kFindAdminPanelHeight;
    SetWindowPos(GetDlgItem(Window, idBlurbMemo), nullptr, 0, RowsHeight, width, stripTop - RowsHeight, flags);
    SetWindowPos(GetDlgItem(Window, idAdminPanel), nullptr, 0, stripTop, width, kFindAdminPanelHeight, flags);
    SetWindowPos(GetDlgItem(Window, idOSTRELRegButton), nullptr, 136, stripTop + 8, 0, 0, flags | SWP_NOSIZE);
}

void TFindWindow::ShowUnlessHidden(int show) {
    // Finder.Shown is called only after the window is really shown.
    if (Finder.NoShow()) return;  // never shown, and so no FormShow
    ShowWindow(Window, show);
    UpdateWindow(Window);
    Finder.Shown();
}

void TFindWindow::ShowBox(const std::string& text, const std::string& caption, TBoxKind kind) {
    MessageBoxW(Window, Wide(text).c_str(), Wide(caption).c_str(),
                MB_OK | (kind == TBoxKind::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

void TFindWindow::WhenIdle(std::function<void()> work) {
    IdleWork.push_back(std::move(work));
    PostMessageW(Window, WM_IDLE_WORK, 0, 0);
}

// Setting topmost and then clearing it raises the window above others without leaving it topmost.
// A hidden window is left alone.
void TFindWindow::BringToFront() {
    if (!IsWindowVisible(Window)) return;
    SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(Window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The message is posted, so the close happens after the current handler returns. Default handling
// destroys the window, and WM_DESTROY then posts the quit.
void TFindWindow::CloseWindow() { PostMessageW(Window, WM_CLOSE, 0, 0); }

void TFindWindow::EndApplication() { PostQuitMessage(0); }

std::string TFindWindow::ApplicationTitle() const { return "PELMORFind"; }

LRESULT CALLBACK TFindWindow::CardPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: PaintCardPanel(window); return 0;
    // Returning nonzero skips the erase; WM_PAINT covers the whole client area anyway.
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORSTATIC:
        // The labels are transparent: the gradient shows through.
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // The hollow brush keeps each label from filling its own background.
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT TFindWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == idOSTRELRegButton && HIWORD(wParam) == BN_CLICKED) Finder.OSTRELRegButtonClick(true);
        return 0;
    case WM_IDLE_WORK:
        if (!IdleWork.empty()) {
            // The item is moved out and popped before it runs, so the work can safely call
            // WhenIdle again.
            std::function<void()> work = std::move(IdleWork.front());
            IdleWork.pop_front();
            work();
        }
        return 0;
    case WM_SIZE:
        // WM_SIZE already arrives during CreateWindowExW. The button is made last, so checking for
        // it skips Layout until all three controls exist.
        if (GetDlgItem(Window, idOSTRELRegButton)) Layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_DESTROY:
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
    default: return DefWindowProcW(Window, message, wParam, lParam);
    }
}
