// Drelling: the PELMOR sample and test program, Win32 window.
#include <windows.h>

#include "DrellingWindow.h"
#include "Win32View.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
    TDrellingWindow form;
    if (!form.Create()) return 1;
    ShowWindow(form.Handle(), show);
    UpdateWindow(form.Handle());
    return RunMessageLoop(form.Handle());
}
