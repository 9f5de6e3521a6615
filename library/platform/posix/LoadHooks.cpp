// Linux: the shared library's load hook. Unloading needs no hook: the device table's
// own destructor releases the records' strings and arrays, and nothing else is done.
#include "core/Lifetime.h"

namespace {
__attribute__((constructor)) void OnLoad() { kavrix::LibraryLoad(); }
}  // namespace
