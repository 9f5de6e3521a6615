#include "Cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "kavrix/kavrix.h"

namespace kavrix::cli {

int Registry::RunChosen() const {
  for (const auto& e : commands_)
    if (e.sub->parsed()) return e.run();
  return -1;
}

std::uint32_t ParseDeviceIndex(const std::string& text) {
  if (text == "first") return DeviceIndexFirst;
  if (text == "only") return DeviceIndexOnly;
  return static_cast<std::uint32_t>(ParseNumber(text));
}

std::uint64_t ParseNumber(const std::string& text) {
  try {
    std::size_t used = 0;
    std::uint64_t v;
    if (text.size() > 2 && (text[1] == 'b' || text[1] == 'B') && text[0] == '0') {
      v = std::stoull(text.substr(2), &used, 2);
      used += 2;
    } else {
      v = std::stoull(text, &used, 0);
    }
    if (used == text.size() && !text.empty() && text[0] != '-') return v;
  } catch (const std::exception&) {
  }
  throw CLI::ValidationError("not a number: " + text);
}

std::string ErrorName(std::uint32_t code) {
  switch (code) {
    case 0: return "ERROR_SUCCESS";
    case 2: return "ERROR_FILE_NOT_FOUND";
    case 4: return "ERROR_TOO_MANY_OPEN_FILES";
    case 6: return "ERROR_INVALID_HANDLE";
    case 13: return "ERROR_INVALID_DATA";
    case 14: return "ERROR_OUTOFMEMORY";
    case 21: return "ERROR_NOT_READY";
    case 24: return "ERROR_BAD_LENGTH";
    case 25: return "ERROR_SEEK";
    case 30: return "ERROR_READ_FAULT";
    case 31: return "ERROR_GEN_FAILURE";
    case 38: return "ERROR_HANDLE_EOF";
    case 50: return "ERROR_NOT_SUPPORTED";
    case 52: return "ERROR_DUP_NAME";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 111: return "ERROR_BUFFER_OVERFLOW";
    case 122: return "ERROR_INSUFFICIENT_BUFFER";
    case 126: return "ERROR_MOD_NOT_FOUND";
    case 183: return "ERROR_ALREADY_EXISTS";
    case 186: return "ERROR_INVALID_FLAG_NUMBER";
    case 487: return "ERROR_INVALID_ADDRESS";
    case 995: return "ERROR_OPERATION_ABORTED";
    case 998: return "ERROR_NOACCESS";
    case 1104: return "ERROR_NO_DATA_DETECTED";
    case 1167: return "ERROR_DEVICE_NOT_CONNECTED";
    case 1349: return "ERROR_BAD_TOKEN_TYPE";
    case 1359: return "ERROR_INTERNAL_ERROR";
    case 1413: return "ERROR_INVALID_INDEX";
    case 1460: return "ERROR_TIMEOUT";
    case 1617: return "ERROR_DEVICE_REMOVED";
    case 1784: return "ERROR_INVALID_USER_BUFFER";
    default: return "";
  }
}

int Fail(const std::string& what, std::uint32_t code) {
  const std::string name = ErrorName(code);
  std::cerr << "kavrix: " << what << " failed: error " << code;
  if (!name.empty()) std::cerr << " (" << name << ")";
  std::cerr << "\n";
  return 1;
}

std::string HexText(std::uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

namespace {
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
constexpr auto kLogInterval = std::chrono::seconds(5);
}  // namespace

// Into a log the first line waits a whole interval: a short run writes none.
ProgressLine::ProgressLine() : terminal_(::isatty(2) == 1), last_(std::chrono::steady_clock::now()) {
  if (terminal_) last_ -= kTerminalInterval;
}

bool ProgressLine::Due() const {
  return std::chrono::steady_clock::now() - last_ >= (terminal_ ? std::chrono::nanoseconds(kTerminalInterval)
                                                                : std::chrono::nanoseconds(kLogInterval));
}

void ProgressLine::Draw(const std::string& text) {
  last_ = std::chrono::steady_clock::now();
  if (!terminal_) {
    std::cerr << text << std::endl;
    return;
  }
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

}  // namespace kavrix::cli
