// Control identifiers of Drelling's Win32 window; the window test program
// finds the controls by them.
#pragma once

enum TDrellingControl : int {
    idCardCombo = 100,
    idLogMemo,
    idRegisterGroup,
    idOffsetLabel,
    idOffsetEdit,
    idDataLabel,
    idDataEdit,
    idRead32Button,
    idWrite32Button,
    idRead16Button,
    idWrite16Button,
    idRead8Button,
    idWrite8Button,
    idGenGroup,
    idGenIRQButton,
    idIRQCountLabel,
    idAbortButton,
    idCOSGroup,
    idCOSIRQButton,
    idCOSLabel,
    idWDGGroup,
    idWDGIRQButton,
    idMostlySoftRadio,
    idSoftRadio,
    idNoRestartRadio,
    idDisableWDGCheck,
    idGoWDGButton,
    idCancelWDGButton,
    idTempButton,
    idTempLabel,
    idStatusButton,
    idStatusLabel,
    idRebootButton,
};

constexpr const wchar_t* kDrellingCaption = L"PELMOR Sample";
