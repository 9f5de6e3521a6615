// Control identifiers and class names of PELMORFind's Win32 window; the window
// test program finds the controls by them.
#pragma once

enum TFindControl : int {
    idBlurbMemo = 100,
    idAdminPanel,
    idOSTRELRegButton,
    // Row r's labels are idRowLabels + 5 r + column (CardNum, Name, Device ID,
    // Base Addr, Aux Base); row 0 is the heading.
    idRowLabels = 1000,
};

constexpr const wchar_t* kFindCaption = L"PELMORFind";
constexpr const wchar_t* kCardPanelClass = L"TCardPanel";
