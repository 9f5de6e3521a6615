// kavrix commands of this family.
#include "Cli.h"

namespace kavrix::cli {

void AddDigitalCommands(CLI::App&, Registry&) {}

}  // namespace kavrix::cli
