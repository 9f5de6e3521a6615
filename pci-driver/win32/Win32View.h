// Small helpers of the two Win32 windows: UTF-8 texts of the shared logic to
// and from the system's wide texts, the windows' font, controls at design
// places, client sizes and the command line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// Tahoma at the forms' usual 8 points.
HFONT WindowFont();

// A child control with the window font; id is its control identifier.
HWND MakeControl(HWND parent, const wchar_t* className, const std::string& text, DWORD style, int x, int y, int width,
                 int height, int id, DWORD exStyle = 0);

void SetText(HWND window, const std::string& utf8);
std::string GetText(HWND window);

// Sets the window's size so that its client area is width x height.
void SetClientSize(HWND window, int width, int height);
// Puts the window in the middle of the screen's work area.
void CenterOnScreen(HWND window);

// The command line without the program name, as UTF-8.
std::vector<std::string> CommandLineArguments();

// The window procedure of a window class whose windows each belong to an
// object of class T, passed as CreateWindowEx's last argument: the object
// learns its window (T::Attach) at WM_NCCREATE and handles every message from
// then on (T::Handle) until it detaches itself.
template <class T> LRESULT CALLBACK MemberWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        T* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->Attach(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    T* self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->Handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

// Runs the message loop until WM_QUIT; returns its exit code.
int RunMessageLoop(HWND dialogWindow);
