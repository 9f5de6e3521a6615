// What the library does when it is loaded and unloaded. At unload the device table's
// destructor releases the records' strings and arrays; open handles, workers and
// WinUSB.dll are left as they are.
#pragma once

namespace kavrix {
// Choose the backend, bind WinUSB, then one discovery on the loading thread.
void LibraryLoad();
// Unloading the library from a running process: the simulator and the backends go with
// it, unless a worker is still running (an application that did not end its streams),
// which may be inside them; they are then left in place.
void LibraryUnload();
}  // namespace kavrix
