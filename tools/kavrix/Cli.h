// Shared pieces of the kavrix command-line tool: how commands register, how device
// arguments and numbers are read, and how failures are reported.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorName.h"

namespace kavrix::cli {

// The tool's exit codes, the same for every command (listed in --help and the README).
// Plain ints, so a command's lambda can return them beside its other results.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // a device or the library failed
inline constexpr int kExitUsage = 2;     // the command line (or a bench or script it names) is wrong
inline constexpr int kExitNothing = 3;   // nothing found or nothing measured
inline constexpr int kExitInterrupted = 130;  // Ctrl-C (SIGINT); SIGTERM gives 143, SIGHUP 129

// Whether the commands run on simulated devices (--sim, --bench or the library's
// environment variables): every listing says so.
bool OnSimulator();
void SetOnSimulator(bool on);

// Each command adds its subcommand and what to run when it was chosen. A command that
// needs no device (it only reads files or prints what the tool knows) says so, and runs
// on a machine without devices too.
class Registry {
 public:
  enum class Needs { Devices, Nothing };
  void Add(CLI::App* sub, std::function<int()> run, Needs needs = Needs::Devices) {
    commands_.push_back({sub, std::move(run), needs});
  }
  // Runs the chosen command; -1 when none was chosen.
  int RunChosen() const;
  // Whether the chosen command needs devices (true when none was chosen).
  bool ChosenNeedsDevices() const;

 private:
  struct Entry {
    CLI::App* sub;
    std::function<int()> run;
    Needs needs;
  };
  std::vector<Entry> commands_;
};

// "0".."31", "first" or "only". The index is noted for Fail's words.
std::uint32_t ParseDeviceIndex(const std::string& text);
// The device a command works on, named in the words of Fail; an index past the slots
// (first, only) names none.
void NoteDevice(std::uint32_t index);
// Decimal, 0x hexadecimal or 0b binary, the one notation of every numeric argument; a
// leading zero is still decimal (no octal). Throws CLI::ValidationError naming `name`.
std::uint64_t ParseNumber(const std::string& text, const std::string& name = "");
// Puts every integer option and argument of `app` and its commands through the notation
// of ParseNumber, so a command file gets it by declaring its options with integer types.
void ApplyNumberNotation(CLI::App& app);
// Checks with the tool's own words, in place of the parser's (whose help and messages
// show type tags, sets in braces and bounds of 300 digits): a number within [lo, hi] (`what`
// names it: "a counter mode"), a finite number of 0 or more, one of `names`.
CLI::Validator Within(std::uint64_t lo, std::uint64_t hi, const std::string& what);
CLI::Validator NotNegative(const std::string& what);
CLI::Validator OneOf(const std::vector<std::string>& names);
// The parser's complaint in plain words, prefixed "kavrix:", with where to find the help.
std::string PlainFailure(const CLI::App* app, const CLI::Error& e);
// Prints "kavrix: unknown command ..." with the closest name and the list, when the command
// line names a command that does not exist; returns whether it did.
bool ReportUnknownCommand(const CLI::App& app, const std::vector<std::string>& args);
// Reports a library failure on stderr and returns kExitFailure: in plain words where the code
// has them ("no device at index 7 — `kavrix list` shows 0 to 3 (error 2, ERROR_FILE_NOT_FOUND,
// from QueryDeviceInfo)"), else "kavrix: <what> failed: error <code> (<NAME>)". `what` is the
// library function's name.
int Fail(const std::string& what, std::uint32_t code);
std::string HexText(std::uint64_t value, int digits);
// A number as people write it: 1000000, 0.5, 99.99992 (never 1e+06); up to six decimals.
std::string PlainNumber(double value);

// -q: no progress lines at all.
void SetQuiet(bool quiet);

// A progress line on standard error, only when standard error is a terminal (and no -q):
// redrawn in place, at most five times a second. Into a pipe or a log file nothing is
// drawn; the command's summary says how the run ended.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Whether a line is due now: callers build the text only then.
  bool Due() const;
  void Draw(const std::string& text);
  // Ends the line before other output. On a terminal `last` (when given) is drawn first,
  // so the final state stays on the screen; elsewhere the command's own summary says it.
  void Finish(const std::string& last = "");

 private:
  bool terminal_;
  std::chrono::steady_clock::time_point last_;
  bool open_ = false;       // a redrawn line is on the screen, not yet ended
  std::size_t width_ = 0;   // its length, to blank what a shorter redraw leaves
};

// Ctrl-C during a long run ends it cleanly (the stream ended, the file flushed) instead of
// killing the process with a device still streaming; so do SIGTERM (a service manager, a
// kill, a shutdown) and SIGHUP (a closed terminal or ssh session). While the guard lives, a
// closed output pipe becomes a write error rather than a silent death, and a file-size
// limit a write error (EFBIG) rather than a killed process.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  static bool Interrupted();
  // The exit code of the signal that ended the run: 128 + its number (130 for SIGINT,
  // 143 for SIGTERM, 129 for SIGHUP), as a shell reports a process the signal killed.
  static int ExitCode();
  // "Ctrl-C", "SIGTERM" or "SIGHUP".
  static std::string SignalName();

 private:
  struct Saved;
  Saved* saved_;
};

// "[#####     ]  50%": a bar of `done` out of `total`.
std::string ProgressBar(std::uint64_t done, std::uint64_t total);

// The families' commands.
void AddListCommands(CLI::App& app, Registry& r);
void AddIdentityCommands(CLI::App& app, Registry& r);
void AddDigitalCommands(CLI::App& app, Registry& r);
void AddStreamCommands(CLI::App& app, Registry& r);
void AddAnalogCommands(CLI::App& app, Registry& r);
void AddAnalogOutCommands(CLI::App& app, Registry& r);
void AddSimCommands(CLI::App& app, Registry& r);
// kavrix run: `runLine` parses and runs one line of the script.
void AddRunCommand(CLI::App& app, Registry& r, std::function<int(const std::vector<std::string>&)> runLine);

}  // namespace kavrix::cli
