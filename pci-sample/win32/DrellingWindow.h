// TDrellingWindow: the "PELMOR Sample" window with the controls of the Windows
// API. The card list, the register access, the interrupt threads and the
// watchdog test are the toolkit-free units the Qt window uses as well.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "CardContext.h"
#include "IRQControlUnit.h"
#include "WindowThread.h"

class TDrellingWindow : public TCardContext, public TWindowThread, public TViewTimer {
public:
    TDrellingWindow();
    ~TDrellingWindow();
    // Creates the window and runs FormCreate; false when the window could not be made.
    bool Create();
    HWND Handle() const { return Window; }

    // TCardContext
    int SelectedCard() const override;
    TCardData& Card(int card) override;
    void AddCardLog(int card, const std::string& message) override;
    void CardChanged(int card) override;
    // TWindowThread
    void Run(const std::function<void()>& work) override;
    void Pump() override;
    // TViewTimer
    void Start(int intervalMs) override;
    void Stop() override;

    // The window procedure's (MemberWindowProc).
    void Attach(HWND window) { Window = window; }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

private:
    void BuildControls();
    void FormCreate();
    void CardComboChange();
    void OffsetEditChange();
    void ReadRegister(int width);
    void WriteRegister(int width);
    void WDGIRQButtonClick();
    void Command(int id, int code);
    void Layout(int width, int height);
    void Close();
    HWND Item(int id) const { return GetDlgItem(Window, id); }
    void ShowGroup(int groupId, bool show);

    HWND Window = nullptr;
    std::vector<TCardData> CardData;
    std::unique_ptr<TIRQControl> IRQControl;
};
