// The controls of the "PELMOR Sample" window at their design places, for both
// windows (Qt, Win32): the group boxes sit in the control panel (left column
// at x 8, second column at x 184), every other control in its group box.
#pragma once

#include <cstddef>

constexpr int kDrellingWidth = 608, kDrellingHeight = 443;  // client area
constexpr int kControlPanelWidth = 352, kControlPanelTop = 40;

// Control identifiers, for the windows that need them (Win32 and its test program).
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

enum class TControlKind { Group, Label, CentredLabel, Edit, Button, Radio, Check };

struct TControlPlace {
    int Id;
    const char* Name;  // the control's name (the Qt window's object name)
    int Group;         // the group box it sits in; 0 for the group boxes
    TControlKind Kind;
    const char* Text;
    int X, Y, Width, Height;
};

extern const TControlPlace kDrellingControls[];
extern const size_t kDrellingControlCount;
const TControlPlace* DrellingControl(int id);
