// Control identifiers of Drelling's Win32 window (DrellingLayout.h); the
// window test program finds the controls by them.
#pragma once

#include "DrellingLayout.h"

constexpr const wchar_t* kDrellingCaption = L"PELMOR Sample";
