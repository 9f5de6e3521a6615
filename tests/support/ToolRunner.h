// Runs the kavrix command-line tool as a user would, for the tool tests of every family.
#pragma once

#include <string>

namespace kavrix::test {

// Runs `kavrix <args>` and collects its standard output (and standard error too when
// `withErrors`); returns the tool's exit code, or -1 when it could not be run.
int RunTool(const std::string& args, std::string& out, bool withErrors = false);

}  // namespace kavrix::test
