// kavrix commands of this family.
#include "Cli.h"

namespace kavrix::cli {

void AddIdentityCommands(CLI::App&, Registry&) {}

}  // namespace kavrix::cli
