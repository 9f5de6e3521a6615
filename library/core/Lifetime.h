// What the library does when it is loaded. At unload the device table's destructor
// releases the records' strings and arrays; open handles, workers and WinUSB.dll are
// left as they are.
#pragma once

namespace kavrix {
// Choose the backend, bind WinUSB, then one discovery on the loading thread.
void LibraryLoad();
}  // namespace kavrix
