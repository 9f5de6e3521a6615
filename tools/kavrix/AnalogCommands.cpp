// kavrix commands of this family.
#include "Cli.h"

namespace kavrix::cli {

void AddAnalogCommands(CLI::App&, Registry&) {}

}  // namespace kavrix::cli
