// kavrix commands of this family: digital streams and pulse-width measurement.
#include "Cli.h"

namespace kavrix::cli {

// StreamTransfer.cpp and StreamPulse.cpp.
void AddDioStreamCommand(CLI::App& dio, Registry& r);
void AddCtrPulseCommand(CLI::App& ctr, Registry& r);

namespace {
// "dio" and "ctr" are shared with the digital commands: join them when they exist.
CLI::App& Group(CLI::App& app, const std::string& name, const std::string& description) {
  try {
    return *app.get_subcommand(name);
  } catch (const CLI::OptionNotFound&) {
    return *app.add_subcommand(name, description);
  }
}
}  // namespace

void AddStreamCommands(CLI::App& app, Registry& r) {
  AddDioStreamCommand(Group(app, "dio", "Digital ports and streams"), r);
  AddCtrPulseCommand(Group(app, "ctr", "Counter/timers"), r);
}

}  // namespace kavrix::cli
