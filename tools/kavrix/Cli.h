// Shared pieces of the kavrix command-line tool: how commands register, how device
// arguments and numbers are read, and how failures are reported.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavrix::cli {

// Each command adds its subcommand and what to run when it was chosen.
class Registry {
 public:
  void Add(CLI::App* sub, std::function<int()> run) { commands_.push_back({sub, std::move(run)}); }
  // Runs the chosen command; -1 when none was chosen.
  int RunChosen() const;

 private:
  struct Entry {
    CLI::App* sub;
    std::function<int()> run;
  };
  std::vector<Entry> commands_;
};

// "0".."31", "first" or "only".
std::uint32_t ParseDeviceIndex(const std::string& text);
// Decimal, 0x hexadecimal or 0b binary; throws CLI::ValidationError.
std::uint64_t ParseNumber(const std::string& text);
// The Windows name of a library error code ("ERROR_FILE_NOT_FOUND"), or "".
std::string ErrorName(std::uint32_t code);
// Prints "kavrix: <what> failed: error <code> (<NAME>)" to stderr; returns 1.
int Fail(const std::string& what, std::uint32_t code);
std::string HexText(std::uint64_t value, int digits);

// A progress line on standard error. On a terminal it is redrawn in place, at most five
// times a second; into a pipe or a log file it goes as a plain line at most once every
// five seconds, so a log holds a few lines of a long run instead of hundreds of redraws.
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

// "[#####     ]  50%": a bar of `done` out of `total`.
std::string ProgressBar(std::uint64_t done, std::uint64_t total);

// The families' commands.
void AddListCommands(CLI::App& app, Registry& r);
void AddIdentityCommands(CLI::App& app, Registry& r);
void AddDigitalCommands(CLI::App& app, Registry& r);
void AddStreamCommands(CLI::App& app, Registry& r);
void AddAnalogCommands(CLI::App& app, Registry& r);

}  // namespace kavrix::cli
