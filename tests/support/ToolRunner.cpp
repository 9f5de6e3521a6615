#include "support/ToolRunner.h"

#include <sys/wait.h>

#include <cstdio>

namespace kavrix::test {

int RunTool(const std::string& args, std::string& out, bool withErrors) {
  const std::string cmd = std::string(KAVRIX_TOOL_PATH) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
  out.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kavrix::test
