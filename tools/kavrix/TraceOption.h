// --trace FILE: the library's trace (KAVRIX_TRACE) for one run of the tool.
#pragma once

#include <optional>
#include <string>

namespace kavrix::cli {

// The FILE of a --trace FILE (or --trace=FILE) on the command line, if any.
std::optional<std::string> TraceAsked(int argc, char** argv);

// The library reads KAVRIX_TRACE once, when it loads (before main): the tool runs itself
// again with the variable set, unless it already is. Returns the exit code of that run,
// or nothing when this run is already traced.
std::optional<int> RunTraced(int argc, char** argv, const std::string& file);

}  // namespace kavrix::cli
