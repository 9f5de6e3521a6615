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

// Runs the message loop until WM_QUIT; returns its exit code.
int RunMessageLoop(HWND dialogWindow);
