// Runs the kavrix command-line tool as a user would, for the tool tests of every family.
#pragma once

#include <string>

#include "support/Platform.h"
#include <vector>

namespace kavrix::test {

// Runs `kavrix <args>` and collects its standard output (and standard error too when
// `withErrors`); returns the tool's exit code, or -1 when it could not be run.
int RunTool(const std::string& args, std::string& out, bool withErrors = false);

#ifndef _WIN32
// POSIX shells only (the tool suite, which Windows does not build).
// The same in a changed environment: `environment` is given to env(1) before the tool
// ("-u KAVRIX_BACKEND", "KAVRIX_SIM_BENCH=/path"), to run as on a machine set up otherwise.
int RunToolIn(const std::string& environment, const std::string& args, std::string& out, bool withErrors = false);

// Starts the tool as a child of its own (to be sent signals): standard output into the
// file `outFile`, standard error into `errFile`. Its process id, or -1.
int SpawnTool(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
// The same with standard output into a pipe: `readFd` gets its reading end (the caller
// reads and closes it), so a test can hold the reader back or close it early.
int SpawnToolPiped(const std::vector<std::string>& args, const std::string& errFile, int& readFd,
                   const std::vector<std::string>& environment = {});
// The child's exit code; -1 when it ended by a signal, or did not end within
// `limitSeconds` (it is killed then).
int WaitTool(int pid, int limitSeconds = 10);
#endif

}  // namespace kavrix::test
