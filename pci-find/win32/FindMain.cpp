// PELMORFind: lists the cards of the PELMOR driver and saves their registry
// description; Win32 window.
#include <windows.h>

#include "FindWindow.h"
#include "Win32View.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
    TFindWindow form;
    if (!form.Create(CommandLineArguments())) return 1;
    form.ShowUnlessHidden(show);
    return RunMessageLoop(form.Handle());
}
