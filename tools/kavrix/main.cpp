// kavrix: the command-line tool over the library's public API. It runs on simulated
// devices only when asked to (--sim, --bench FILE, or the library's environment variables),
// so a script never believes it drove a device that is not there.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "Cli.h"
#include "kavrix/kavrix.h"
#include "kavrix/sim.h"
#include "SimDevices.h"
#include "TraceOption.h"
#include "UsbStatus.h"

namespace kavrix::cli {
namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 success, 1 device or library failure, 2 usage (the command line, or a bench or\n"
    "script it names, is wrong), 3 nothing found or measured, 130 interrupted (Ctrl-C), 143 ended by\n"
    "SIGTERM, 129 by SIGHUP (a recording keeps what arrived).\n"
    "Simulated devices only when asked: --sim (the simulator's default bench), --bench FILE, or the\n"
    "library's variables KAVRIX_BACKEND=sim and KAVRIX_SIM_BENCH=FILE.";

// The simulator's message without the JSON reader's tag ("[json.exception.parse_error.101] "):
// the words after it say what is wrong and where.
std::string PlainJsonError(std::string message) {
  const std::string tag = "[json.exception.";
  for (std::size_t at; (at = message.find(tag)) != std::string::npos;) {
    const std::size_t end = message.find("] ", at);
    if (end == std::string::npos) break;
    message.erase(at, end + 2 - at);
  }
  return message;
}

// Loads a bench file into the simulator; `origin` says where its name came from.
int LoadBenchFile(const std::string& path, const std::string& origin) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "kavrix: cannot read the bench file " << path << " (" << origin << ")\n";
    return kExitUsage;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (kavrix_sim_load_bench(text.str().c_str()) != 0) {
    std::cerr << "kavrix: bench file " << path << " (" << origin << "): " << PlainJsonError(kavrix_sim_last_error()) << "\n";
    return kExitUsage;
  }
  KAVRIX_ReloadDeviceLinks();
  SetOnSimulator(true);
  SetBenchText(text.str());
  return kExitOk;
}

// With no devices and nothing asked: says how to run on the simulator instead.
int CheckDevicesPresent(bool needsDevices) {
  if (!needsDevices || OnSimulator() || GetDevices() != 0) return kExitOk;
  // Why the native backend found nothing it could have found (no vendor ID set, say).
  if (const char* note = UsbStatusNote(); *note) std::cerr << "kavrix: " << note << "\n";
  std::cerr << "kavrix: no devices found. To try the commands on simulated devices, run them with --sim\n"
               "(the simulator's default bench) or --bench FILE.\n";
  return kExitNothing;
}

// Chooses the devices the command runs on; kExitOk, or the code to end with.
int SelectDevices(const std::string& bench, bool sim, bool needsDevices) {
  if (!bench.empty()) return LoadBenchFile(bench, "--bench");
  if (sim) {
    kavrix_sim_load_bench(kavrix_sim_default_bench());
    KAVRIX_ReloadDeviceLinks();
    SetOnSimulator(true);
    SetBenchText(kavrix_sim_default_bench());
    return kExitOk;
  }
  // The library loads a bench named by its environment on its own but keeps the reason of a
  // failure to itself; loading it again here reports that reason.
  const char* envBench = std::getenv("KAVRIX_SIM_BENCH");
  if (envBench && *envBench) return LoadBenchFile(envBench, "KAVRIX_SIM_BENCH");
  const char* backend = std::getenv("KAVRIX_BACKEND");
  if (backend && std::string(backend) == "sim") {
    SetOnSimulator(true);
    SetBenchText(kavrix_sim_default_bench());
  }
  return CheckDevicesPresent(needsDevices);
}

// The options before the command.
struct Globals {
  std::string bench;
  bool sim = false;
};

// Parses one command line (without the program name) and runs it. The tool's own command
// line (`top`) chooses the devices; a line of a script runs on the devices already chosen.
int RunCommandLine(const std::vector<std::string>& args, bool top) {
  CLI::App app{"kavrix: list, read, write and stream the family's USB data-acquisition devices", "kavrix"};
  app.footer(kExitCodes);
  // Set before the commands are added: each takes its parent's.
  app.failure_message(PlainFailure);
  // The options before the command may also follow it (kavrix adc acquire ... -q).
  app.fallthrough();
  // Options are --long and -s on every system: on Windows a path such as /data/run.bin
  // is an argument, not an option (subcommands inherit this when they are added).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("kavrix ") + KAVRIX_TOOL_VERSION);
  Globals g;
  auto* benchOpt = app.add_option("--bench", g.bench, "Run on the simulator with this bench file (JSON)");
  app.add_flag("--sim", g.sim, "Run on the simulator's default bench")->excludes(benchOpt);
  std::string trace;
  app.add_option("--trace", trace,
                 "Write every transfer the library makes to this file, one JSON line each (the library's "
                 "KAVRIX_TRACE), for a bug report");
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "No progress bars (they are drawn only when standard error is a terminal)");
  app.require_subcommand(1);
  Registry registry;
  AddListCommands(app, registry);
  AddIdentityCommands(app, registry);
  AddDigitalCommands(app, registry);
  AddStreamCommands(app, registry);
  AddAnalogCommands(app, registry);
  AddAnalogOutCommands(app, registry);
  AddSimCommands(app, registry);
  if (top) AddRunCommand(app, registry, [](const std::vector<std::string>& line) { return RunCommandLine(line, false); });
  ApplyNumberNotation(app);
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    app.parse(reversed);
    if (top || quiet) SetQuiet(quiet);
    if (top) {
      if (int r = SelectDevices(g.bench, g.sim, registry.ChosenNeedsDevices())) return r;
    } else {
      if (!g.bench.empty() || g.sim || !trace.empty()) {
        std::cerr << "kavrix: a script's line cannot choose the devices or the trace; give --sim, --bench or "
                     "--trace to kavrix run\n";
        return kExitUsage;
      }
      if (int r = CheckDevicesPresent(registry.ChosenNeedsDevices())) return r;
    }
    return registry.RunChosen();
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;  // --help, --version
    if (ReportUnknownCommand(app, args)) return kExitUsage;
    // The command the words reached names the help to read.
    const CLI::App* at = &app;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (const CLI::App* sub : at->get_subcommands())
        if (sub->parsed()) at = sub, deeper = true;
    }
    std::cerr << PlainFailure(at, e);
    return kExitUsage;
  }
}

}  // namespace
}  // namespace kavrix::cli

int main(int argc, char** argv) {
  if (const auto trace = kavrix::cli::TraceAsked(argc, argv))
    if (const auto exitCode = kavrix::cli::RunTraced(argc, argv, *trace)) return *exitCode;
  return kavrix::cli::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), true);
}
