// What the library does when it is loaded and unloaded.
#pragma once

namespace kavrix {
// Choose the backend, bind WinUSB, then one discovery on the loading thread.
void LibraryLoad();
// Release the device records' strings and arrays; nothing else.
void LibraryUnload();
}  // namespace kavrix
