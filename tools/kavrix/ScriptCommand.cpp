// kavrix run SCRIPT|-: the commands of a script, line by line, in this one process, so the
// settings one line makes are there for the next (configure, then measure).
#include <fstream>
#include <algorithm>
#include <iostream>
#include <memory>

#include "Cli.h"

namespace kavrix::cli {
namespace {

struct ScriptArgs {
  std::string script;
  bool keepGoing = false;
};

int RunScript(const ScriptArgs& a, const std::function<int(const std::vector<std::string>&)>& runLine) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (a.script != "-") {
    file.open(a.script);
    if (!file) {
      std::cerr << "kavrix: cannot read the script " << a.script << "\n";
      return kExitUsage;
    }
    in = &file;
  }
  const std::string name = a.script == "-" ? "standard input" : a.script;
  int result = kExitOk;
  unsigned number = 0;
  for (std::string line; std::getline(*in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    auto words = CLI::detail::split_up(line.substr(first));
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    std::cout.flush();
    const int r = runLine(words);
    std::cout.flush();
    if (r == kExitOk) continue;
    std::cerr << "kavrix: " << name << " line " << number << " (" << line.substr(first) << ") ended with exit code " << r
              << "\n";
    if (result == kExitOk) result = r;
    if (!a.keepGoing) break;
  }
  return result;
}

}  // namespace

void AddRunCommand(CLI::App& app, Registry& r, std::function<int(const std::vector<std::string>&)> runLine) {
  auto args = std::make_shared<ScriptArgs>();
  auto* sub = app.add_subcommand(
      "run", "Run the commands of SCRIPT line by line in this one process, on the same devices ('#' starts a comment)");
  sub->add_option("SCRIPT", args->script, "Script file, or - for standard input")->required();
  sub->add_flag("--keep-going", args->keepGoing, "Run the remaining lines after a failing one (the first failure's code is returned)");
  // Each line checks for devices itself: a script may only read files.
  r.Add(sub, [args, runLine] { return RunScript(*args, runLine); }, Registry::Needs::Nothing);
}

}  // namespace kavrix::cli
