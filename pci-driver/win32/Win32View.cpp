/*
 * Helpers for the Win32 windows: conversion between UTF-8 and UTF-16, a shared font, child-control
 * creation, window sizing and placement, the command line, and a message loop that keeps dialog
 * keyboard handling.
 */
#include "Win32View.h"

#include <shellapi.h>

// Makes two passes: the first asks for the length, the second converts. Empty input returns early
// because the size query would report zero.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// Created once on first use and shared for the life of the process. The negative height asks for a
// character height of 8 points at the screen's DPI; at 96 DPI that is -MulDiv(8, 96, 72) = -11.
HFONT WindowFont() {
    static const HFONT font = [] {
        HDC screen = GetDC(nullptr);
        const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
        ReleaseDC(nullptr, screen);
        return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
    }();
    return font;
}

HWND MakeControl(HWND parent, const wchar_t* className, const std::string& text, DWORD style, int x, int y, int width,
                 int height, int id, DWORD exStyle) {
    // For a child window the menu argument carries the control identifier.
    HWND control = CreateWindowExW(exStyle, className, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width,
                                   height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont()), FALSE);
    return control;
}

void SetText(HWND window, const std::string& utf8) { SetWindowTextW(window, Wide(utf8).c_str()); }

std::string GetText(HWND window) {
    // Adds one for the terminator, then shrinks to the count actually copied, since the text may
    // have changed in between.
    std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return Utf8(text);
}

void SetClientSize(HWND window, int width, int height) {
    RECT bounds{0, 0, width, height};
    // Grows the rectangle by the frame and caption of the window's current styles, with no menu,
    // so the outer size yields the requested client area.
    AdjustWindowRectEx(&bounds, DWORD(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CenterOnScreen(HWND window) {
    RECT work{}, bounds{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(window, &bounds);
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    // For example, a 400-wide window in a work area from 0 to 1920 gets left edge 760.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    // Element 0 is the program, which the loop skips. The array is freed with LocalFree.
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8(words[i]));
    LocalFree(words);
    return arguments;
}

int RunMessageLoop(HWND dialogWindow) {
    MSG message;
    // GetMessageW returns -1 on error and 0 on WM_QUIT, and both end the loop. The WM_QUIT wParam
    // is the exit code returned.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, Enter and the controls' mnemonics, as in a dialog.
        if (dialogWindow && IsWindow(dialogWindow) && IsDialogMessageW(dialogWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}
