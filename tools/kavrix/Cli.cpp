/*
 * Shared machinery behind the kavrix commands: a registry that runs whichever subcommand the
 * parser marked as parsed, one reader of decimal, 0x and 0b numbers, CLI11 validators built on it,
 * parser errors turned into plain words, number and progress formatting, and a signal guard.
 * ReadNumber is the single parser behind ParseNumber, the ApplyNumberNotation transforms and
 * Within, so all three accept and refuse the same texts. The quiet and simulator flags are
 * file-level state set by the caller. SetQuiet has to come before a ProgressLine is built, because
 * the line decides at construction whether it draws. Each new InterruptGuard clears the
 * process-wide signal flag.
 */
#include "Cli.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {
bool g_onSimulator = false;
bool g_quiet = false;
}  // namespace

void SetQuiet(bool quiet) { g_quiet = quiet; }

bool OnSimulator() { return g_onSimulator; }
void SetOnSimulator(bool on) { g_onSimulator = on; }

// Goes through the entries in registration order and runs the first whose subcommand is parsed.
int Registry::RunChosen() const {
  for (const auto& e : commands_)
    if (e.sub->parsed()) return e.run();
  return -1;
}

bool Registry::ChosenNeedsDevices() const {
  for (const auto& e : commands_)
    if (e.sub->parsed()) return e.needs == Needs::Devices;
  // With no subcommand parsed the answer defaults to true.
  return true;
}

std::uint32_t ParseDeviceIndex(const std::string& text) {
  // Noting first (an index that names no device) comes before the word checks and the parse, so a
  // word or a refused number leaves no earlier device in Fail's words.
  NoteDevice(DeviceIndexFirst);
  if (text == "first") return DeviceIndexFirst;
  if (text == "only") return DeviceIndexOnly;
  const std::uint64_t index = ParseNumber(text, "DEV");
  // Index 31 passes; "32" is refused with the message, as is anything that fits 64 bits but not
  // 32.
  if (index >= MAX_DEVICES)
    throw CLI::ValidationError("DEV", "device index " + text + " is past the last slot (0 to 31, first or only)");
  NoteDevice(static_cast<std::uint32_t>(index));
  return static_cast<std::uint32_t>(index);
}

namespace {

// Reads `text` as ParseNumber does; "" when it is a number, else what is wrong with it.
std::string ReadNumber(const std::string& text, std::uint64_t& value) {
  const char* what = "not a number";
  // A leading '-' only changes the wording: '-' is no digit, so the loop below still refuses the
  // text.
  if (!text.empty() && text[0] == '-') what = "must not be negative";
  unsigned base = 10;
  std::size_t at = 0;
  // The prefix counts only with a digit after it, so "0x" alone is read as decimal and fails on
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, at = 2;
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2, at = 2;
  value = 0;
  // Only an empty text reaches here, because a prefix is taken only when text follows it.
  if (at == text.size()) return std::string(what) + ": '" + text + "' (decimal, 0x hexadecimal or 0b binary)";
  for (; at < text.size(); ++at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    // 99 marks a character that is no digit; it is at least any base, so the next check refuses
    // it.
    const unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 99;
    if (digit >= base) return std::string(what) + ": '" + text + "' (decimal, 0x hexadecimal or 0b binary)";
    // Checked before multiplying so the value never wraps. In base 10, 1844674407370955161
    // followed by 5 gives UINT64_MAX, but followed by 6 it is "too large".
    if (value > (UINT64_MAX - digit) / base) return "too large: '" + text + "'";
    value = value * base + digit;
  }
  return "";
}

}  // namespace

std::uint64_t ParseNumber(const std::string& text, const std::string& name) {
  std::uint64_t value = 0;
  const std::string wrong = ReadNumber(text, value);
  if (wrong.empty()) return value;
  throw CLI::ValidationError(name.empty() ? wrong : name + ": " + wrong);
}

void ApplyNumberNotation(CLI::App& app) {
  // Integer options are converted by CLI11, which reads a leading zero as octal: each of
  // their texts is turned into plain decimal first, or refused with the reason.
  // Signed options take a sign; unsigned ones refuse it with a reason instead of CLI11's.
  const auto decimal = [](bool sign) {
    return CLI::Validator(
        [sign](std::string& text) {
          std::uint64_t value = 0;
          // A lone "-" is not taken as a sign; "-0x10" becomes "-16".
          const bool negative = sign && text.size() > 1 && text[0] == '-';
          std::string wrong = ReadNumber(negative ? text.substr(1) : text, value);
          // The rewritten text is what CLI11 then converts, so "010" reaches it as "10" and is
          // never read as octal 8.
          if (wrong.empty()) text = (negative ? "-" : "") + std::to_string(value);
          return wrong;
        },
        "", "number");
  };
  const auto typed = [](const std::string& type, const std::string& base) {
    // A type name counts only if it equals the base or continues with ':', so other names that
    // start with the same letters are left alone.
    return type.rfind(base, 0) == 0 && (type.size() == base.size() || type[base.size()] == ':');
  };
  for (CLI::Option* opt : app.get_options()) {
    const std::string type = opt->get_type_name();
    if (typed(type, "UINT")) opt->transform(decimal(false));
    else if (typed(type, "INT")) opt->transform(decimal(true));
  }
  // The filter that accepts every subcommand makes the notation reach nested commands too.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) ApplyNumberNotation(*sub);
}

CLI::Validator Within(std::uint64_t lo, std::uint64_t hi, const std::string& what) {
  return CLI::Validator(
      [lo, hi, what](std::string& text) -> std::string {
        std::uint64_t value = 0;
        std::string wrong = ReadNumber(text, value);
        if (!wrong.empty()) return wrong;
        // For example Within(1, 8, "a counter mode") given "0x9" answers "a counter mode is 1 to
        // 8, not 0x9".
        if (value < lo || value > hi)
          return what + " is " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + text;
        text = std::to_string(value);
        return "";
      },
      "", "within");
}

CLI::Validator NotNegative(const std::string& what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // The empty case needs its own test because strtod leaves `end` at the start, which for ""
        // is also the end. Trailing text ("1.5x"), inf and nan are refused.
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
          return "not a number: '" + text + "'";
        if (v < 0) return what + " is 0 or more, not " + text;
        return "";
      },
      "", "not negative");
}

CLI::Validator OneOf(const std::vector<std::string>& names) {
  return CLI::Validator(
      [names](std::string& text) -> std::string {
        for (const auto& n : names)
          if (n == text) return "";
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i)
          list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        return "'" + text + "' is not one of " + list;
      },
      "", "one of");
}

namespace {

// The command's words as typed: "kavrix adc stream".
std::string CommandPath(const CLI::App* app) {
  std::string path;
  for (const CLI::App* a = app; a; a = a->get_parent()) path = a->get_name() + (path.empty() ? "" : " " + path);
  return path.empty() ? "kavrix" : path;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Going on past the inserted text keeps a replacement that contains `from` from being matched
  // again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

}  // namespace

std::string PlainFailure(const CLI::App* app, const CLI::Error& e) {
  std::string what = e.what();
  // "Could not convert: --bytes = abc": the option and what is wrong with the text.
  if (what.rfind("Could not convert: ", 0) == 0) {
    // 19 is the length of the prefix; "Could not convert: --bytes = abc" becomes "--bytes: not a
    // number: 'abc'".
    const std::string rest = what.substr(19);
    const auto eq = rest.find(" = ");
    what = eq == std::string::npos ? "not a number: " + rest
                                   : rest.substr(0, eq) + ": not a number: '" + rest.substr(eq + 3) + "'";
  }
  ReplaceAll(what, "The following argument was not expected: ", "unexpected argument: ");
  ReplaceAll(what, "The following arguments were not expected: ", "unexpected arguments: ");
  ReplaceAll(what, "A subcommand is required", "a command is missing");
  ReplaceAll(what, "Requires at most 1 subcommands", "one command at a time");
  // This runs after the subcommand phrase so that one keeps its own words.
  ReplaceAll(what, " is required", " is missing");
  // A check's words follow the option's name after a colon; CLI11 may put its own
  // "Check ... failed" around them.
  ReplaceAll(what, "Validation error: ", "");
  // A sentence's capital goes, a name's (DEV, MODE, N) stays.
  if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) && std::islower(static_cast<unsigned char>(what[1])))
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return "kavrix: " + what + "\nkavrix: `" + CommandPath(app) + " --help` shows how it is used\n";
}

std::string HexText(std::uint64_t value, int digits) {
  char buf[32];
  // `digits` is a minimum width: HexText(255, 4) gives "0x00FF", and a wider value prints all of
  // its digits.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string PlainNumber(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "not a number" : value > 0 ? "infinity" : "-infinity";
  // %.6f of a value near the double's maximum prints over 300 digits, hence the large buffer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  // -1e-7 prints "-0.000000" and shrinks to "-0". It is made "0" here and then, being nonzero,
  // rewritten below as "-1e-07".
  if (text == "-0") text = "0";
  // A value below a millionth keeps its first digits instead of reading as 0.
  if (text == "0" && value != 0) {
    std::snprintf(buf, sizeof buf, "%.3g", value);
    text = buf;
  }
  return text;
}

namespace {
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
}  // namespace

// Into a file or a pipe nothing is drawn: a log or a script reading standard error gets
// the summaries only.
ProgressLine::ProgressLine() : terminal_(!g_quiet && ::isatty(2) == 1), last_(std::chrono::steady_clock::now()) {
  // Backdating by one interval makes the first Due() true at once.
  last_ -= kTerminalInterval;
}

bool ProgressLine::Due() const {
  return terminal_ && std::chrono::steady_clock::now() - last_ >= kTerminalInterval;
}

void ProgressLine::Draw(const std::string& text) {
  if (!terminal_) return;
  last_ = std::chrono::steady_clock::now();
  // Spaces cover what is left of a longer earlier line after the carriage return.
  const std::size_t pad = width_ > text.size() ? width_ - text.size() : 0;
  std::cerr << "\r" << text << std::string(pad, ' ') << std::flush;
  width_ = text.size();
  open_ = true;
}

void ProgressLine::Finish(const std::string& last) {
  if (!terminal_) return;
  if (!last.empty()) Draw(last);
  if (open_) std::cerr << "\n" << std::flush;
  open_ = false;
  width_ = 0;
}

std::string ProgressBar(std::uint64_t done, std::uint64_t total) {
  constexpr std::uint64_t kWidth = 40;
  // A total of 0 shows a full bar at 100%. done 5 of 10 gives 20 '#' and " 50%".
  const std::uint64_t filled = total ? std::min(kWidth, kWidth * done / total) : kWidth;
  const std::uint64_t percent = total ? std::min<std::uint64_t>(100, 100 * done / total) : 100;
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3llu%%", static_cast<unsigned long long>(percent));
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + tail;
}

namespace {
// The handler only stores into this flag, the one kind of object it may safely touch; later
// signals leave the first in place.
volatile std::sig_atomic_t gSignal = 0;  // the first signal that asked the run to end
extern "C" void OnInterrupt(int sig) {
  if (gSignal == 0) gSignal = sig;
}
#ifdef _WIN32
constexpr int kEndSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals that would otherwise kill the process on a failed write.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
#endif
}  // namespace

struct InterruptGuard::Saved {
  void (*end[std::size(kEndSignals)])(int);
#ifndef _WIN32
  void (*write[std::size(kWriteSignals)])(int);
#endif
};

InterruptGuard::InterruptGuard() : saved_(new Saved) {
  gSignal = 0;
  // The earlier handlers are kept so the destructor can put them back.
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) saved_->end[i] = std::signal(kEndSignals[i], OnInterrupt);
#ifndef _WIN32
  // Ignored, a closed pipe or a size limit makes the write fail with an errno instead of ending
  // the process.
  for (std::size_t i = 0; i < std::size(kWriteSignals); ++i) saved_->write[i] = std::signal(kWriteSignals[i], SIG_IGN);
#endif
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) std::signal(kEndSignals[i], saved_->end[i]);
#ifndef _WIN32
  for (std::size_t i = 0; i < std::size(kWriteSignals); ++i) std::signal(kWriteSignals[i], saved_->write[i]);
#endif
  delete saved_;
}

bool InterruptGuard::Interrupted() { return gSignal != 0; }

// With no signal recorded this still answers the SIGINT code, 130.
int InterruptGuard::ExitCode() { return gSignal ? 128 + gSignal : kExitInterrupted; }

std::string InterruptGuard::SignalName() {
  switch (gSignal) {
    case SIGINT: return "Ctrl-C";
    case SIGTERM: return "SIGTERM";
#ifndef _WIN32
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
  }
}

}  // namespace kavrix::cli
