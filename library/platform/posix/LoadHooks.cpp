// Linux: the shared library's load and unload hooks. The device table's own destructor
// releases the records' strings and arrays.
#include "core/Lifetime.h"

namespace {
__attribute__((constructor)) void OnLoad() { kavrix::LibraryLoad(); }
__attribute__((destructor)) void OnUnload() { kavrix::LibraryUnload(); }
}  // namespace
