// Windows: what DllMain tells the library's threads about the unload it is in.
#pragma once

namespace kavrix::platform::win32 {
// A FreeLibrary's detach: the unloading thread holds the loader lock from here on, so no
// thread can end until the unload is done; a join then waits only until the thread has
// left the library's code.
void UnloadingUnderLoaderLock();
// The detach at process exit: the system has already stopped every other thread.
void OtherThreadsStoppedBySystem();
}  // namespace kavrix::platform::win32
