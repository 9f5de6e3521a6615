#include "support/ToolRunner.h"

#include <sys/wait.h>

#include <cstdio>

namespace kavrix::test {
int RunShell(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string Tool(const std::string& args, bool withErrors) {
  return std::string(KAVRIX_TOOL_PATH) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
}

}  // namespace

int RunTool(const std::string& args, std::string& out, bool withErrors) {
  return RunShell(Tool(args, withErrors), out);
}

int RunToolIn(const std::string& environment, const std::string& args, std::string& out, bool withErrors) {
  return RunShell("env " + environment + " " + Tool(args, withErrors), out);
}

}  // namespace kavrix::test
