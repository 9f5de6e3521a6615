// TFindWindow: the "PELMORFind" window with the controls of the Windows API.
// It shows the listing of a TFinder as painted rows (TCardPanel windows) over
// the explanatory text; the finder does the rest.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <vector>

#include "Finder.h"

class TFindWindow : private TFinderView {
public:
    TFindWindow();
    // Creates the window and runs FormCreate with the command line.
    bool Create(const std::vector<std::string>& arguments);
    // Shows the window unless "NOSHOW" was given (FormShow then runs).
    void ShowUnlessHidden(int show);
    HWND Handle() const { return Window; }

    // The window procedure's (MemberWindowProc).
    void Attach(HWND window) { Window = window; }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

private:
    // TFinderView
    void ShowBox(const std::string& text, const std::string& caption, TBoxKind kind) override;
    void WhenIdle(std::function<void()> work) override;
    void BringToFront() override;
    void CloseWindow() override;
    void EndApplication() override;
    std::string ApplicationTitle() const override;

    static LRESULT CALLBACK CardPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void ShowListing();
    void Layout(int width, int height);

    HWND Window = nullptr;
    TFinder Finder;
    std::vector<HWND> Rows;
    int RowsHeight = 0;
    std::deque<std::function<void()>> IdleWork;
};
