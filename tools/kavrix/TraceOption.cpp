/*
 * Finds a --trace file on the raw command line and runs the tool again with KAVRIX_TRACE set to
 * it: on Windows as a waited-for child with its arguments requoted, elsewhere by replacing this
 * process with /proc/self/exe.
 */
#include "TraceOption.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kavrix::cli {

std::optional<std::string> TraceAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A bare --trace as the last argument is not taken here.
    if (arg == "--trace" && i + 1 < argc) return std::string(argv[i + 1]);
    if (arg.rfind("--trace=", 0) == 0) return arg.substr(std::strlen("--trace="));
  }
  return std::nullopt;
}

#ifdef _WIN32
namespace {
// An argument as the C run-time of the program started splits it again.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}
}  // namespace
#endif

std::optional<int> RunTraced(int argc, char** argv, const std::string& file) {
  const char* now = std::getenv("KAVRIX_TRACE");
  // The re-run finds the variable already set to this file and goes on to run the command, so the
  // tool starts itself only once.
  if (now && file == now) return std::nullopt;
#ifdef _WIN32
  char self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self || _putenv_s("KAVRIX_TRACE", file.c_str()) != 0) {
    std::cerr << "kavrix: --trace: cannot run the tool again with the trace on\n";
    return 1;
  }
  std::vector<std::string> quoted;
  for (int i = 0; i < argc; ++i) quoted.push_back(Quoted(argv[i]));
  std::vector<const char*> args;
  for (const auto& q : quoted) args.push_back(q.c_str());
  args.push_back(nullptr);
  const intptr_t r = _spawnv(_P_WAIT, self, args.data());
  if (r < 0) {
    std::cerr << "kavrix: --trace: cannot run the tool again with the trace on\n";
    return 1;
  }
  return static_cast<int>(r);
#else
  (void)argc;  // execv takes the null-terminated list itself
  // execv returns only on failure.
  if (setenv("KAVRIX_TRACE", file.c_str(), 1) == 0) execv("/proc/self/exe", argv);
  std::cerr << "kavrix: --trace: cannot run the tool again with the trace on\n";
  return 1;
#endif
}

}  // namespace kavrix::cli
