// The trace for bug reports: with KAVRIX_TRACE=FILE every transfer the library makes, on
// whichever backend, is appended to FILE as one JSON line in the transfer log's format, so
// that a user with a real device can send what happened. It sits at the backend seam, a
// backend around the backend in use.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace kavrix::platform {

// `inner` wrapped in the trace when KAVRIX_TRACE names a file that can be opened for
// appending (the file is opened once per process); else `inner` itself. A file that cannot
// be opened gives no trace, and no message.
std::shared_ptr<Backend> TracedIfAsked(std::shared_ptr<Backend> inner);

// Closes the trace file; at unload, after every backend has been freed (ReleaseHosts).
void ReleaseTrace();

// The backend the trace wraps, when `b` is the trace; else `b`.
const Backend* Untraced(const Backend* b);

// How the trace names a device: the library's device index for a handle the backend gave
// (a file or an interface handle), or -1 when no device holds it.
void SetTraceDeviceIndex(int (*indexOfHandle)(Handle));

}  // namespace kavrix::platform
