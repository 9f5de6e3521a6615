// Linux: the shared library's load and unload hooks. The device table's own destructor
// releases the records' strings and arrays. The load finds the devices into the device
// table, so it must run after every source's dynamic initialisers: this source is linked
// after all the others (library/CMakeLists.txt), and constructors run in link order.
#include "core/Lifetime.h"

namespace {
__attribute__((constructor)) void OnLoad() { kavrix::LibraryLoad(); }
__attribute__((destructor)) void OnUnload() { kavrix::LibraryUnload(); }
}  // namespace
