#include "Cli.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {
bool g_onSimulator = false;
bool g_quiet = false;
}  // namespace

void SetQuiet(bool quiet) { g_quiet = quiet; }

bool OnSimulator() { return g_onSimulator; }
void SetOnSimulator(bool on) { g_onSimulator = on; }

int Registry::RunChosen() const {
  for (const auto& e : commands_)
    if (e.sub->parsed()) return e.run();
  return -1;
}

bool Registry::ChosenNeedsDevices() const {
  for (const auto& e : commands_)
    if (e.sub->parsed()) return e.needs == Needs::Devices;
  return true;
}

std::uint32_t ParseDeviceIndex(const std::string& text) {
  NoteDevice(DeviceIndexFirst);
  if (text == "first") return DeviceIndexFirst;
  if (text == "only") return DeviceIndexOnly;
  const std::uint64_t index = ParseNumber(text, "DEV");
  if (index >= MAX_DEVICES)
    throw CLI::ValidationError("DEV", "device index " + text + " is past the last slot (0 to 31, first or only)");
  NoteDevice(static_cast<std::uint32_t>(index));
  return static_cast<std::uint32_t>(index);
}

namespace {

// Reads `text` as ParseNumber does; "" when it is a number, else what is wrong with it.
std::string ReadNumber(const std::string& text, std::uint64_t& value) {
  const char* what = "not a number";
  if (!text.empty() && text[0] == '-') what = "must not be negative";
  unsigned base = 10;
  std::size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, at = 2;
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2, at = 2;
  value = 0;
  if (at == text.size()) return std::string(what) + ": '" + text + "' (decimal, 0x hexadecimal or 0b binary)";
  for (; at < text.size(); ++at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    const unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 99;
    if (digit >= base) return std::string(what) + ": '" + text + "' (decimal, 0x hexadecimal or 0b binary)";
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
          const bool negative = sign && text.size() > 1 && text[0] == '-';
          std::string wrong = ReadNumber(negative ? text.substr(1) : text, value);
          if (wrong.empty()) text = (negative ? "-" : "") + std::to_string(value);
          return wrong;
        },
        "", "number");
  };
  const auto typed = [](const std::string& type, const std::string& base) {
    return type.rfind(base, 0) == 0 && (type.size() == base.size() || type[base.size()] == ':');
  };
  for (CLI::Option* opt : app.get_options()) {
    const std::string type = opt->get_type_name();
    if (typed(type, "UINT")) opt->transform(decimal(false));
    else if (typed(type, "INT")) opt->transform(decimal(true));
  }
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) ApplyNumberNotation(*sub);
}

std::string HexText(std::uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

namespace {
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
}  // namespace

// Into a file or a pipe nothing is drawn: a log or a script reading standard error gets
// the summaries only.
ProgressLine::ProgressLine() : terminal_(!g_quiet && ::isatty(2) == 1), last_(std::chrono::steady_clock::now()) {
  last_ -= kTerminalInterval;
}

bool ProgressLine::Due() const {
  return terminal_ && std::chrono::steady_clock::now() - last_ >= kTerminalInterval;
}

void ProgressLine::Draw(const std::string& text) {
  if (!terminal_) return;
  last_ = std::chrono::steady_clock::now();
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
  const std::uint64_t filled = total ? std::min(kWidth, kWidth * done / total) : kWidth;
  const std::uint64_t percent = total ? std::min<std::uint64_t>(100, 100 * done / total) : 100;
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3llu%%", static_cast<unsigned long long>(percent));
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + tail;
}

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) { gInterrupted = 1; }
}  // namespace

InterruptGuard::InterruptGuard() : oldInt_(SIG_DFL), oldPipe_(SIG_DFL) {
  gInterrupted = 0;
  oldInt_ = std::signal(SIGINT, OnInterrupt);
#ifdef SIGPIPE
  oldPipe_ = std::signal(SIGPIPE, SIG_IGN);
#endif
}

InterruptGuard::~InterruptGuard() {
  std::signal(SIGINT, oldInt_);
#ifdef SIGPIPE
  std::signal(SIGPIPE, oldPipe_);
#endif
}

bool InterruptGuard::Interrupted() { return gInterrupted != 0; }

}  // namespace kavrix::cli
