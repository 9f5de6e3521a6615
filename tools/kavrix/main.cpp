// kavrix: the command-line tool over the library's public API. On a machine without
// devices it runs on the simulator's default bench.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Cli.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"
#include "kavrix/usb.h"

namespace {

int LoadBenchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "kavrix: cannot read bench file " << path << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (kavrix_sim_load_bench(text.str().c_str()) != 0) {
    std::cerr << "kavrix: bench file " << path << ": " << kavrix_sim_last_error() << "\n";
    return 1;
  }
  KAVRIX_ReloadDeviceLinks();
  return 0;
}

// Without a bench named and without devices, the simulator's default bench stands in.
void FallBackToDefaultBench() {
  const char* bench = std::getenv("KAVRIX_SIM_BENCH");
  const char* backend = std::getenv("KAVRIX_BACKEND");
  if ((bench && *bench) || (backend && *backend)) return;
  if (GetDevices() != 0) return;
  if (const char* note = kavrix_usb_status(); note && *note) std::cerr << "kavrix: " << note << "\n";
  kavrix_sim_load_bench(kavrix_sim_default_bench());
  KAVRIX_ReloadDeviceLinks();
  std::cerr << "kavrix: no devices found; using the simulator's default bench\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kavrix: list, read, write and stream the family's USB data-acquisition devices"};
  std::string bench;
  app.add_option("--bench", bench, "Run on the simulator with this bench file (JSON)");
  app.require_subcommand(1);
  kavrix::cli::Registry registry;
  kavrix::cli::AddListCommands(app, registry);
  kavrix::cli::AddIdentityCommands(app, registry);
  kavrix::cli::AddDigitalCommands(app, registry);
  kavrix::cli::AddStreamCommands(app, registry);
  kavrix::cli::AddAnalogCommands(app, registry);
  try {
    app.parse(argc, argv);
    if (!bench.empty()) {
      if (int r = LoadBenchFile(bench)) return r;
    } else {
      FallBackToDefaultBench();
    }
    return registry.RunChosen();
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
}
