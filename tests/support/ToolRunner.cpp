#include "support/ToolRunner.h"

#include "support/Platform.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#endif

namespace kavrix::test {

int RunTool(const std::string& args, std::string& out, bool withErrors) {
  return RunCommand(std::string(KAVRIX_TOOL_PATH) + " " + args, out, withErrors);
}

#ifndef _WIN32
int RunShell(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunToolIn(const std::string& environment, const std::string& args, std::string& out, bool withErrors) {
  return RunCommand("env " + environment + " " + KAVRIX_TOOL_PATH + " " + args, out, withErrors);
}
#endif

}  // namespace kavrix::test
