// kavrix commands of this family.
#include "Cli.h"

namespace kavrix::cli {

void AddStreamCommands(CLI::App&, Registry&) {}

}  // namespace kavrix::cli
