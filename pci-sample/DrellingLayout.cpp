/*
 * Holds one table listing every control of the sample window with its id, object name, parent
 * group, kind, text and rectangle. Group boxes are placed relative to the control panel, and every
 * other control relative to its group box. Builders walk the table in order, so each group box row
 * must come before the rows of its members. DrellingControl finds a row by id.
 */
#include "DrellingLayout.h"

namespace {
using K = TControlKind;
}

// Rows appear in build order, and a group box always comes before its members. Moving a member row
// above its group would make the Qt builder fail its parent lookup.
const TControlPlace kDrellingControls[] = {
    {idRegisterGroup, "RegisterGroup", 0, K::Group, "Registers (Hex)", 8, 0, 168, 152},
    {idOffsetLabel, "OffsetLabel", idRegisterGroup, K::Label, "&Offset:", 8, 24, 44, 16},
    {idOffsetEdit, "OffsetEdit", idRegisterGroup, K::Edit, "0", 56, 20, 104, 22},
    {idDataLabel, "DataLabel", idRegisterGroup, K::Label, "&Data:", 8, 52, 44, 16},
    {idDataEdit, "DataEdit", idRegisterGroup, K::Edit, "FF", 56, 48, 104, 22},
    {idRead32Button, "Read32Button", idRegisterGroup, K::Button, "Read 32", 8, 78, 72, 22},
    {idWrite32Button, "Write32Button", idRegisterGroup, K::Button, "Write 32", 88, 78, 72, 22},
    {idRead16Button, "Read16Button", idRegisterGroup, K::Button, "Read 16", 8, 102, 72, 22},
    {idWrite16Button, "Write16Button", idRegisterGroup, K::Button, "Write 16", 88, 102, 72, 22},
    {idRead8Button, "Read8Button", idRegisterGroup, K::Button, "Read 8", 8, 126, 72, 22},
    {idWrite8Button, "Write8Button", idRegisterGroup, K::Button, "Write 8", 88, 126, 72, 22},
    {idGenGroup, "GenGroup", 0, K::Group, "Generic IRQs", 8, 160, 168, 104},
    {idGenIRQButton, "GenIRQButton", idGenGroup, K::Button, "Detect Generic IRQs", 8, 20, 152, 25},
    {idIRQCountLabel, "IRQCountLabel", idGenGroup, K::CentredLabel, "", 8, 50, 152, 16},
    {idAbortButton, "AbortButton", idGenGroup, K::Button, "Abort IRQ Detect", 8, 72, 152, 25},
    {idCOSGroup, "COSGroup", 0, K::Group, "Change-Of-State IRQs", 8, 272, 168, 80},
    {idCOSIRQButton, "COSIRQButton", idCOSGroup, K::Button, "Detect COS IRQs", 8, 20, 152, 25},
    {idCOSLabel, "COSLabel", idCOSGroup, K::Label, "", 8, 52, 152, 16},
    {idWDGGroup, "WDGGroup", 0, K::Group, "Watchdog IRQs", 184, 0, 168, 360},
    {idWDGIRQButton, "WDGIRQButton", idWDGGroup, K::Button, "Handle Watchdog IRQ", 8, 20, 152, 25},
    {idMostlySoftRadio, "MostlySoftRadio", idWDGGroup, K::Radio, "\"Mostly Soft\" Restart", 8, 52, 152, 18},
    {idSoftRadio, "SoftRadio", idWDGGroup, K::Radio, "\"Soft\" Restart", 8, 72, 152, 18},
    {idNoRestartRadio, "NoRestartRadio", idWDGGroup, K::Radio, "Do Not Restart", 8, 92, 152, 18},
    {idDisableWDGCheck, "DisableWDGCheck", idWDGGroup, K::Check, "Disable Watchdog Timer", 8, 116, 152, 18},
    {idGoWDGButton, "GoWDGButton", idWDGGroup, K::Button, "Test Watchdog Timing", 8, 144, 152, 25},
    {idCancelWDGButton, "CancelWDGButton", idWDGGroup, K::Button, "Cancel Watchdog Timing", 8, 172, 152, 25},
    {idTempButton, "TempButton", idWDGGroup, K::Button, "Read Temp", 8, 208, 152, 25},
    {idTempLabel, "TempLabel", idWDGGroup, K::CentredLabel, "", 8, 236, 152, 16},
    {idStatusButton, "StatusButton", idWDGGroup, K::Button, "Read Status", 8, 260, 152, 25},
    {idStatusLabel, "StatusLabel", idWDGGroup, K::CentredLabel, "", 8, 288, 152, 16},
    {idRebootButton, "RebootButton", idWDGGroup, K::Button, "Reboot", 8, 320, 152, 25},
};
// The count is taken from the array's size, so adding or removing a row needs no edit here.
const size_t kDrellingControlCount = sizeof kDrellingControls / sizeof kDrellingControls[0];

// A linear scan of the table. It returns nullptr for an id with no row, including idCardCombo and
// idLogMemo, which the table leaves out.
const TControlPlace* DrellingControl(int id) {
    for (const TControlPlace& place : kDrellingControls)
        if (place.Id == id) return &place;
    return nullptr;
}
