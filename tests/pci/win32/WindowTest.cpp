// Drives the Win32 windows of Drelling.exe and PELMORFind.exe from another
// process, as a user's clicks would: controls are found by their identifiers
// and driven with window messages (BM_CLICK, WM_SETTEXT, CB_SETCURSEL); what
// the windows show is read back with WM_GETTEXT, and what the stand-in
// PELMOR.dll saw from the state file it writes when the program ends.
//
//   pci_window_test drelling STATE_FILE [SCREENSHOT.bmp]
//   pci_window_test find [SCREENSHOT.bmp]
//   pci_window_test elevation
//   pci_window_test no-driver
//
// Each failed check prints one line; the exit code is the number of failures.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DrellingIds.h"
#include "FindIds.h"
#include "UACBridge.h"
#include "Win32View.h"

namespace {

// The count of failed checks, which main returns as the exit code.
int failures = 0;

void Check(bool ok, const std::string& what) {
    // Passing checks print nothing.
    if (ok) return;
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
    // Flushed at once, so the line is out before any following wait.
    std::fflush(stdout);
}

void CheckText(const std::string& actual, const std::string& expected, const std::string& what) {
    // Both strings are quoted, so leading or trailing spaces show in the message.
    Check(actual == expected, what + ": \"" + actual + "\", expected \"" + expected + "\"");
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first; without it, text.size() - end.size() would wrap around as an
    // unsigned value.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True when the parts occur in this order without overlap. Each search starts after the end of the
// previous match, so {"ab", "ab"} needs two separate occurrences.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        if (at == std::string::npos) return false;
        from = at + part.size();
    }
    return true;
}

// Polls until ready() or the time is up.
bool WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // ready() is tried before any sleep, so a condition already true returns at once. After that
    // it is polled every 50 ms, and once the deadline has passed, false is returned without
    // another try.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A started program: Launch fills Process, Find sets Window, and CloseAndWait releases the handles
// Launch received.
struct TProgram {
    PROCESS_INFORMATION Process{};
    HWND Window = nullptr;

    // Find runs only if the launch succeeded.
    bool Start(const std::wstring& commandLine, const wchar_t* caption) { return Launch(commandLine) && Find(caption); }

    bool Launch(const std::wstring& commandLine) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy.
        std::wstring line = commandLine;
        // With no application name, the first token of the command line names the program. The
        // child inherits this process's environment, which the tests set beforehand to pass it
        // settings.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Process)) {
            Check(false, "cannot start " + Utf8(commandLine));
            return false;
        }
        return true;
    }

    bool Find(const wchar_t* caption) {
        const bool found = WaitFor(
            [&] {
                // Walks every top-level window with this caption and takes the first visible one
                // owned by the started process, so another instance with the same caption is
                // skipped. Gives up after 30 seconds.
                for (HWND w = FindWindowW(nullptr, caption); w; w = FindWindowExW(nullptr, w, nullptr, caption)) {
                    DWORD owner = 0;
                    GetWindowThreadProcessId(w, &owner);
                    if (owner == Process.dwProcessId && IsWindowVisible(w)) {
                        Window = w;
                        return true;
                    }
                }
                return false;
            },
            30000);
        Check(found, "no window \"" + Utf8(caption) + "\"");
        return found;
    }

    // Closes the window as the user would and waits for the program to end.
    bool CloseAndWait() {
        // Posted, so this call does not block while the program shuts down; the process handle
        // then signals when it has ended, waiting at most 30 seconds.
        PostMessageW(Window, WM_CLOSE, 0, 0);
        const bool ended = WaitForSingleObject(Process.hProcess, 30000) == WAIT_OBJECT_0;
        Check(ended, "the program did not end after its window closed");
        // The handles are closed whether or not the program ended.
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
        return ended;
    }
};

// SendMessageW returns only after the target has handled the click, so the next check sees its
// effect. A click that opens a modal box has to be posted instead.
void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

// A control of another process is read and written with the messages
// themselves: GetWindowText and SetWindowText do not reach into it.
std::string ReadText(HWND control) {
    // One extra character leaves room for the terminator. WM_GETTEXT returns the count copied
    // without it, and the resize trims the string to that count.
    std::wstring text(size_t(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(size_t(SendMessageW(control, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()))));
    return Utf8(text);
}

void WriteText(HWND control, const std::string& text) {
    const std::wstring wide = Wide(text);
    // Sent, so the control holds its new text, and its change has been handled, when this returns.
    SendMessageW(control, WM_SETTEXT, 0, LPARAM(wide.c_str()));
}

// The window's client area as the screen shows it, as a 24-bit BMP file.
void Screenshot(HWND window, const std::string& path) {
    // The screen's pixels are copied, so the window is brought to the front, repainted with its
    // children, and given half a second to reach the screen.
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RECT bounds;
    GetClientRect(window, &bounds);
    // The client rectangle, treated as two points, is turned into screen coordinates for the copy.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&bounds), 2);
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A DIB section gives a direct pointer to the pixels, which are written to the file unchanged.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, bounds.left, bounds.top, SRCCOPY);
    // GdiFlush makes sure the BitBlt has finished before the bits are read.
    GdiFlush();
    // Each pixel row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and is stored
    // in 16. The DIB section uses the same padding, so its bits already match the file layout.
    const DWORD stride = DWORD((width * 3 + 3) & ~3);
    BITMAPFILEHEADER file{};
    // The BMP file signature.
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, since a 24-bit image has no colour table.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + stride * DWORD(height);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), std::streamsize(stride) * height);
    Check(bool(out), "cannot write " + path);
    // The previous bitmap is selected back before the DIB section is deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// A client rectangle always starts at 0, 0, so its right and bottom are the width and height.
void CheckClientSize(HWND window, int width, int height) {
    RECT client;
    GetClientRect(window, &client);
    Check(client.right == width && client.bottom == height,
          "client size " + std::to_string(client.right) + " x " + std::to_string(client.bottom) + ", expected " +
              std::to_string(width) + " x " + std::to_string(height));
}

// ---- Drelling ----

struct TDrelling {
    // Drelling's main window; its controls are reached by their dialog identifiers.
    HWND Window;
    HWND Item(int id) const { return GetDlgItem(Window, id); }
    std::string Text(int id) const { return ReadText(Item(id)); }
    void Click(int id) const { ::Click(Item(id)); }
    void Type(int id, const std::string& text) const { WriteText(Item(id), text); }  // EN_CHANGE follows
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would
    // produce is sent by hand.
    void Select(int card) const {
        SendMessageW(Item(idCardCombo), CB_SETCURSEL, WPARAM(card), 0);
        SendMessageW(Window, WM_COMMAND, MAKEWPARAM(idCardCombo, CBN_SELCHANGE), LPARAM(Item(idCardCombo)));
    }
    std::string Log() const { return Text(idLogMemo); }
    // Each log message ends with a blank line, so it must be followed by \r\n\r\n to count as the
    // last one.
    bool LogEndsWith(const std::string& message, int timeoutMs = 5000) const {
        return WaitFor([&] { return EndsWith(Log(), message + "\r\n\r\n"); }, timeoutMs);
    }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    bool Visible(int id) const { return IsWindowVisible(Item(id)) != FALSE; }
};

// The list must hold exactly three entries, each a name followed by its base in brackets, with the
// first selected and its log text shown.
void CheckCardList(const TDrelling& d) {
    HWND combo = d.Item(idCardCombo);
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    Check(count == 3, "card list has " + std::to_string(count) + " items, expected 3");
    const char* expected[3] = {"COS-48 change of state[300]", "WDG-2 watchdog[2C0]", "IDIO-16 isolated[E000]"};
    // Also bounded by count, so a shorter list is reported once rather than read past its end.
    for (int i = 0; i < 3 && i < count; ++i) {
        std::wstring item(size_t(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
        item.resize(size_t(SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(item.data()))));
        CheckText(Utf8(item), expected[i], "card list item " + std::to_string(i));
    }
    Check(SendMessageW(combo, CB_GETCURSEL, 0, 0) == 0, "the first card is selected at start");
    // rfind from position 0 can only match at the beginning, so this is a starts-with test.
    Check(d.Log().rfind("PELMOR provides generic IRQ-handling functions for all cards and special IRQ-handling "
                        "functions for COS cards like this one.\r\n\r\n",
                        0) == 0,
          "the change-of-state card's log text");
}

void CheckRegisters(const TDrelling& d) {
    // Lists, for each typed offset, which access widths are enabled: 8 bits for any hex offset, 16
    // for even ones, and 32 for multiples of 4. Offsets 3, 6 and C (12) show each step, and a
    // non-hex or empty offset disables all six buttons.
    struct {
        const char* Offset;
        bool Bits8, Bits16, Bits32;
    } const offsets[] = {{"3", true, false, false}, {"6", true, true, false}, {"C", true, true, true},
                         {"G", false, false, false}, {"", false, false, false}};
    for (const auto& o : offsets) {
        d.Type(idOffsetEdit, o.Offset);
        Check(d.Enabled(idRead8Button) == o.Bits8 && d.Enabled(idWrite8Button) == o.Bits8 &&
                  d.Enabled(idRead16Button) == o.Bits16 && d.Enabled(idWrite16Button) == o.Bits16 &&
                  d.Enabled(idRead32Button) == o.Bits32 && d.Enabled(idWrite32Button) == o.Bits32,
              std::string("register buttons for offset \"") + o.Offset + "\"");
    }
    // At offset 0, the 32-bit read shows eight digits and the 16-bit read four, its low half.
    d.Type(idOffsetEdit, "0");
    d.Click(idRead32Button);
    CheckText(d.Text(idDataEdit), "000FAA55", "Read 32 at 0");
    d.Click(idRead16Button);
    CheckText(d.Text(idDataEdit), "AA55", "Read 16 at 0");
    // Writing 1FF with 8 bits sends only FF and shows what was sent; reading it back confirms the
    // write. These two writes are the ones the state file must record later.
    d.Type(idOffsetEdit, "8");
    d.Type(idDataEdit, "1FF");
    d.Click(idWrite8Button);
    CheckText(d.Text(idDataEdit), "FF", "Write 8 of 1FF sends FF");
    d.Type(idDataEdit, "0");
    d.Click(idRead8Button);
    CheckText(d.Text(idDataEdit), "FF", "Read 8 at 8 after the write");
    // Offset A is 10, which is how the state file records it.
    d.Type(idOffsetEdit, "A");
    d.Type(idDataEdit, "12345");
    d.Click(idWrite16Button);
    CheckText(d.Text(idDataEdit), "2345", "Write 16 of 12345 sends 2345");
}

// Aborts the detection running on the selected card. An interrupt being handed
// over at the moment of the click leaves no request pending ("No IRQ request
// to abort."), as on a real card; the click is then repeated.
bool AbortDetection(const TDrelling& d) {
    // Up to 20 clicks, each waiting up to 2 seconds for the aborted message, so at most about 40
    // seconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        d.Click(idAbortButton);
        if (d.LogEndsWith("IRQ request aborted.", 2000)) return true;
    }
    return false;
}

// Relies on card 0 being selected, as CheckCardList found it, and leaves card 2 selected.
void CheckInterrupts(const TDrelling& d) {
    // Card 0 interrupts 20 times a second with its change-of-state data.
    d.Click(idCOSIRQButton);
    Check(d.Log().find("Detecting COS IRQs; change the input data to see the COS data update.") != std::string::npos,
          "COS detection logs its start");
    // The label is polled, because the data arrives with the card's interrupts.
    Check(WaitFor([&] { return d.Text(idCOSLabel) == "  01 FF 3C  00 00 80"; }, 5000),
          "COS label shows the groups: \"" + d.Text(idCOSLabel) + "\"");
    CheckText(d.Text(idIRQCountLabel), "", "COS detection counts no generic IRQs");
    Check(AbortDetection(d), "COS detection ends aborted");
    Check(InOrder(d.Log(), {"Aborting IRQ detection...", "IRQ request aborted."}), "abort messages in order");

    // Card 2 is generic and interrupts 20 times a second as well.
    d.Select(2);
    Check(!d.Visible(idCOSGroup) && !d.Visible(idWDGGroup) && d.Visible(idGenGroup),
          "a generic card shows only the generic group");
    d.Click(idGenIRQButton);
    // " IRQ(s) detected" is 16 characters long, so a longer text has a number in front, which atoi
    // reads. At least 3 interrupts must have been counted.
    Check(WaitFor(
              [&] {
                  const std::string text = d.Text(idIRQCountLabel);
                  return text.size() > 16 && EndsWith(text, " IRQ(s) detected") && std::atoi(text.c_str()) >= 3;
              },
              5000),
          "generic detection counts: \"" + d.Text(idIRQCountLabel) + "\"");
    d.Click(idGenIRQButton);  // a second request on the same card ends at once
    Check(d.LogEndsWith("Error: this card already has a pending IRQ request. IRQ request aborted."),
          "a second detection on the card ends at once");
    Check(AbortDetection(d), "generic detection ends aborted");
    // With the detection aborted, this abort has nothing left to cancel.
    d.Click(idAbortButton);
    Check(d.LogEndsWith("No IRQ request to abort."), "abort without a request");
}

// Card 1 is the watchdog card; what is done here is checked again from the state file once the
// program has ended.
void CheckWatchdog(const TDrelling& d) {
    d.Select(1);
    Check(d.Visible(idWDGGroup) && !d.Visible(idCOSGroup), "a watchdog card shows the watchdog group");
    d.Click(idTempButton);
    CheckText(d.Text(idTempLabel), "31.5", "Read Temp");
    d.Click(idStatusButton);
    CheckText(d.Text(idStatusLabel), "41", "Read Status");
    // The "Soft" restart is the choice at start.
    Check(IsDlgButtonChecked(d.Window, idSoftRadio) == BST_CHECKED, "\"Soft\" Restart is checked at start");
    d.Click(idNoRestartRadio);
    d.Click(idDisableWDGCheck);
    d.Click(idWDGIRQButton);  // action 0 + 1
    Check(d.LogEndsWith("Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel."),
          "watchdog handler start logged");
    // The abort must cancel the watchdog handler, which the state file then records as no longer
    // pending.
    d.Click(idAbortButton);
    Check(d.LogEndsWith("Aborting IRQ detection..."), "the watchdog handler is what an abort cancels");
    // The timing test pets three times and then waits for the time-out, so it is given 10 seconds.
    d.Click(idGoWDGButton);
    Check(WaitFor([&] { return d.Log().find("Watchdog timed out.") != std::string::npos; }, 10000),
          "the timing test ends with the time-out");
    Check(InOrder(d.Log(), {"Watchdog timing started...", "Petting watchdog, pet 1 of 3...",
                            "Petting watchdog, pet 2 of 3...", "Petting watchdog, pet 3 of 3...",
                            "Waiting for timeout...", "Watchdog timed out."}),
          "the timing test's messages in order");
}

// A missing or unreadable file gives text the parser rejects. That counts as a failure, and the
// empty object returned is then reported as naming no cards.
nlohmann::json ReadState(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    try {
        return nlohmann::json::parse(text.str());
    } catch (const std::exception& e) {
        Check(false, "the stand-in's state file " + path + ": " + e.what());
        return nlohmann::json::object();
    }
}

void CheckStandInState(const nlohmann::json& state) {
    // Checked first, so the fixed indexes below stay within three cards.
    if (!state.contains("cards") || state["cards"].size() != 3) {
        Check(false, "the state file names 3 cards");
        return;
    }
    const auto& writes = state["cards"][0]["writes"];
    // Exactly the two writes CheckRegisters made, in order, with offset A as 10 and values cut to
    // their widths.
    const nlohmann::json expected = nlohmann::json::array(
        {{{"offset", 8}, {"width", 8}, {"value", 0xFF}}, {{"offset", 10}, {"width", 16}, {"value", 0x2345}}});
    Check(writes == expected, "card 0 received the two register writes: " + writes.dump());
    const auto& wd = state["cards"][1]["watchdog"];
    Check(wd["handle_irq"] == nlohmann::json::array({1}), "WDGHandleIRQ got action 1: " + wd["handle_irq"].dump());
    // One initialisation, one start, the three pets of the timing test and the time-out.
    Check(wd["inits"] == 1 && wd["starts"] == 1 && wd["pets"] == 3 && wd["fired"] == true,
          "watchdog initialised, started, petted 3 times, fired: " + wd.dump());
    Check(wd["timeout_ms"] == 2000.0 && wd["reset_ms"] == 1.0, "watchdog timeout 2000 ms, reset 1 ms");
    Check(wd["handler_pending"] == false, "the watchdog handler was aborted");
    // Every wait on every card must have ended, the aborted ones included.
    for (int i = 0; i < 3; ++i) Check(state["cards"][i]["waiters"] == 0, "no wait left on card " + std::to_string(i));
}

int TestDrelling(const std::string& stateFile, const std::string& screenshot) {
    // A state file from an earlier run is removed, so it cannot pass the checks.
    DeleteFileA(stateFile.c_str());
    // The stand-in in Drelling's process writes what it saw there at the end.
    SetEnvironmentVariableA("PELMOR_SIM_STATE_FILE", stateFile.c_str());
    // The variable is set before the launch, so the child inherits it.
    TProgram program;
    if (!program.Start(L"Drelling.exe", kDrellingCaption)) return failures;
    TDrelling d{program.Window};
    // The checks depend on their order: the register checks use card 0 as selected at start, the
    // interrupt checks end on card 2, and the watchdog checks select card 1.
    CheckClientSize(d.Window, 608, 443);
    CheckCardList(d);
    CheckRegisters(d);
    CheckInterrupts(d);
    CheckWatchdog(d);
    if (!screenshot.empty()) Screenshot(d.Window, screenshot);
    // The state file is written when the program ends, so it is read only if the program did end.
    if (program.CloseAndWait()) CheckStandInState(ReadState(stateFile));
    return failures;
}

// ---- PELMORFind ----

// The finder's "Success" box, once it is up.
HWND FindBox(DWORD process, const wchar_t* caption, int timeoutMs = 10000) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            // Examines every dialog-class window with this caption, keeping one owned by the given
            // process; returns nullptr if none appears in time.
            for (HWND w = FindWindowW(L"#32770", caption); w; w = FindWindowExW(nullptr, w, L"#32770", caption)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == process) found = w;
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

int TestFind(const std::string& screenshot) {
    TProgram program;
    if (!program.Start(L"PELMORFind.exe", kFindCaption)) return failures;
    HWND window = program.Window;
    // Three cards give 18 + 3 × 32 + 216 = 330 pixels of height.
    CheckClientSize(window, 416, 18 + 3 * 32 + 216);

    const char* expected[4][5] = {{"CardNum", "Name", "Device ID", "Base Addr", "Aux Base"},
                                  {"0", "COS-48 change of state", "0E60h", "0300h", ""},
                                  {"1", "WDG-2 watchdog", "22C0h", "02C0h", ""},
                                  {"2", "IDIO-16 isolated", "0DC8h", "E000h", "E400h"}};
    const int heights[4] = {18, 32, 32, 32};
    int r = 0, top = 0;
    // Direct children of the row class are enumerated, and the heading must come first. No more
    // than four are examined, so the tables are not overrun.
    for (HWND row = FindWindowExW(window, nullptr, kCardPanelClass, nullptr); row;
         row = FindWindowExW(window, row, kCardPanelClass, nullptr), ++r) {
        if (r >= 4) break;
        RECT place;
        GetWindowRect(row, &place);
        // The row's screen rectangle is converted into the window's client coordinates.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
        // The rows must touch, with tops at 0, 18, 50 and 82.
        Check(place.top == top && place.bottom - place.top == heights[r],
              "row " + std::to_string(r) + " at " + std::to_string(place.top) + ", " +
                  std::to_string(place.bottom - place.top) + " high");
        top += heights[r];
        // Labels are numbered five per row from idRowLabels, so row 2, column 3 is idRowLabels +
        // 13.
        for (int c = 0; c < 5; ++c)
            CheckText(ReadText(GetDlgItem(row, idRowLabels + 5 * r + c)), expected[r][c],
                      "row " + std::to_string(r) + " column " + std::to_string(c));
    }
    Check(r == 4, "the heading and three card rows, found " + std::to_string(r));

    const std::string blurb = ReadText(GetDlgItem(window, idBlurbMemo));
    // Line breaks come back from the control as \r\n, and the text is compared as UTF-8.
    Check(blurb.rfind("3 cards found.\r\n\r\nPELMORFind finds cards that use the PELMOR driver, and displays "
                      "information about them.\r\n\r\n\xE2\x80\xA2 Each card's CardNum is unique",
                      0) == 0,
          "the text begins with the count and the introduction: " + blurb.substr(0, 80));
    Check(EndsWith(blurb, "\r\n\r\nMost of this information is from QueryCardInfo in our PELMOR.DLL, but the aux base "
                          "is from QueryBARBase with a BARIndex of 3."),
          "the text ends with the aux base sentence");
    HWND button = GetDlgItem(window, idOSTRELRegButton);
    CheckText(ReadText(button), "Save OSTREL Registry", "the export button");
    // BS_TYPEMASK keeps only the button-type bits of the style.
    Check((GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON, "the export button is the default");
    if (!screenshot.empty()) Screenshot(window, screenshot);

    // A click exports and says so in a box (wine's user is an administrator).
    PostMessageW(button, BM_CLICK, 0, 0);
    // The click above is posted, because a sent BM_CLICK would not return while the modal box it
    // opens stays up.
    HWND box = FindBox(program.Process.dwProcessId, L"Success");
    Check(box != nullptr, "the click shows the \"Success\" box");
    if (box) {
        CheckText(ReadText(GetDlgItem(box, 0xFFFF)), "OSTREL registry data saved for 3 devices.", "the box's text");
        // OK is posted to close the box, and the main window is closed only after the box has
        // gone.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        WaitFor([&] { return !IsWindow(box); }, 5000);
    }
    program.CloseAndWait();
    return failures;
}

// ---- Drelling without cards and without the kernel driver ----

// The warning box comes before the window shows; then the log has the no-cards
// text, the interrupt groups are hidden and the register controls disabled.
int TestNoDriver() {
    // The card description is written to the working directory and named through a variable the
    // child inherits.
    const char* bench = "no-driver-bench.json";
    std::ofstream(bench) << R"({"kernel_driver": false, "cards": []})";
    SetEnvironmentVariableA("PELMOR_SIM_CARDS", bench);
    TProgram program;
    // The program is only launched, not found: its window shows only after the warning box has
    // been answered.
    if (!program.Launch(L"Drelling.exe")) return failures;
    HWND box = FindBox(program.Process.dwProcessId, L"Warning");
    Check(box != nullptr, "the warning box comes up");
    if (box) {
        CheckText(ReadText(GetDlgItem(box, 0xFFFF)),
                  "VEXLONT.SYS not detected. Please copy VEXLONT.SYS into [NT]/system32/drivers and re-run this sample.",
                  "the warning's text");
        Check(GetDlgItem(box, IDOK) && GetDlgItem(box, IDCANCEL), "the warning has OK and Cancel");
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // the answer is not used
    }
    if (!program.Find(kDrellingCaption)) return failures;
    TDrelling d{program.Window};
    CheckText(d.Log(),
              "No cards found. The cards may not be installed, or they may be installed using a driver other than "
              "PELMOR.sys.",
              "the no-cards text");
    Check(SendMessageW(d.Item(idCardCombo), CB_GETCOUNT, 0, 0) == 0, "no card in the list");
    Check(!d.Visible(idGenGroup) && !d.Visible(idCOSGroup) && !d.Visible(idWDGGroup), "the interrupt groups are hidden");
    Check(d.Visible(idRegisterGroup), "the register group stays");
    // Checks a sample of the register controls.
    for (int id : {idOffsetEdit, idDataEdit, idRead32Button, idWrite8Button})
        Check(!d.Enabled(id), "register control " + std::to_string(id) + " is disabled");
    program.CloseAndWait();
    // The description file is removed once the program has ended.
    DeleteFileA(bench);
    return failures;
}

// ---- PELMORFind's rights and elevation calls ----

bool ReadNumDevices(DWORD& value) {
    // RRF_SUBKEY_WOW6432KEY reads the 32-bit view of the key; the result is false when the key or
    // value is missing.
    DWORD size = sizeof value;
    return RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\OSTREL\\Brimlet\\Parameters", "NumDevices",
                        RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &value, &size) == ERROR_SUCCESS;
}

// The rights test and the elevated start that PELMORFind makes: wine's user is
// an administrator and wine's prefix is 64-bit; the "runas" start of
// PELMORFind.exe /ADDREG must bring up a new instance that exports at once.
int TestElevation() {
    Check(IsAdministrator(), "IsAdministrator: wine's user is in the Administrators group");
    Check(IsWow64Process32(), "IsOS(OS_WOW6432): a 32-bit program on 64-bit wine");
    const std::string self = OwnProgramPath();
    Check(EndsWith(self, "\\pci_window_test.exe"), "the program's own file: " + self);
    // The key is deleted in the 32-bit view first, so a value from an earlier export cannot
    // satisfy the wait below.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\OSTREL\\Brimlet\\Parameters", KEY_WOW64_32KEY, 0);
    DWORD count = 0;
    Check(!ReadNumDevices(count), "the key is gone before the elevated start");
    // PELMORFind.exe is expected in the same directory as this program.
    const std::string finder = self.substr(0, self.rfind('\\') + 1) + "PELMORFind.exe";
    // A result of 0 means the elevated start succeeded.
    const uint32_t error = StartElevated(finder, "/ADDREG");
    Check(error == 0, "the \"runas\" start of PELMORFind.exe /ADDREG: error " + std::to_string(error));
    HWND window = nullptr;
    Check(WaitFor(
              [&] {
                  // Found by caption alone, since this process does not know the new instance's
                  // process id.
                  window = FindWindowW(nullptr, kFindCaption);
                  return window && IsWindowVisible(window);
              },
              30000),
          "the elevated instance shows its window");
    // The new instance must write three cards on its own within 10 seconds.
    Check(WaitFor([&] { return ReadNumDevices(count) && count == 3; }, 10000),
          "the elevated instance exported the cards without a click");
    if (window) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // A shorter wait is enough to see that no box appears.
        Check(FindBox(process, L"Success", 2000) == nullptr, "the elevated export shows no box");
        PostMessageW(window, WM_CLOSE, 0, 0);
        Check(WaitFor([&] { return !IsWindow(window); }, 10000), "the elevated instance closes");
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument chooses the test. The drelling mode also needs a state file, and an
    // optional last argument gives a screenshot path.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "drelling" && argc > 2) return TestDrelling(argv[2], argc > 3 ? argv[3] : "");
    if (mode == "find") return TestFind(argc > 2 ? argv[2] : "");
    if (mode == "elevation") return TestElevation();
    if (mode == "no-driver") return TestNoDriver();
    // An unknown or incomplete command prints the usage and returns 2.
    std::fprintf(stderr,
                 "usage: pci_window_test drelling STATE_FILE [SCREENSHOT.bmp] | find [SCREENSHOT.bmp] | elevation | "
                 "no-driver\n");
    return 2;
}
