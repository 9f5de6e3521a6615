#include "support/ToolRunner.h"

#include "support/Platform.h"

namespace kavrix::test {

int RunTool(const std::string& args, std::string& out, bool withErrors) {
  return RunCommand(std::string(KAVRIX_TOOL_PATH) + " " + args, out, withErrors);
}

}  // namespace kavrix::test
