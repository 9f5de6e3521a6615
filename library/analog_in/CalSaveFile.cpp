#include "analog_in/CalSaveFile.h"

#include <atomic>
#include <cstdio>

#include "analog_in/CalRun.h"
#include "kavrix/kavrix.h"

namespace kavrix {

namespace {

// Names tried for the new file before giving up: each taken one is another run's.
constexpr int kNameAttempts = 100;

// Beside the target, in its folder (the rename cannot cross folders or volumes), and
// different for every run of this process and of any other at the same moment.
std::string TempName(const std::string& target, int attempt) {
  static std::atomic<std::uint32_t> serial{0};
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%08X%04X.tmp", platform::TickCount() ^ platform::CurrentThreadId(),
                static_cast<unsigned>((serial++ + static_cast<std::uint32_t>(attempt)) & 0xFFFF));
  return target + suffix;
}

bool IsKeyword(const std::string& name) { return !name.empty() && name[0] == ':'; }

}  // namespace

CalSaveFile::~CalSaveFile() { Discard(); }

bool IsTheCalibrationFile(const std::string& target, const std::string& calFileName) {
  if (IsKeyword(calFileName)) return false;
  return platform::IdentifyPath(target).SameFileAs(platform::IdentifyPath(calFileName));
}

std::uint32_t CalSaveFile::Create(const std::string& target) {
  // An empty name would put the new file in the working folder as a name of its own;
  // asking the system for the empty name itself gives its own answer.
  if (target.empty()) {
    platform::SetLastError(0);
    platform::CreateNewFile(target);
    return FileError();
  }
  const platform::FileIdentity there = platform::IdentifyPath(target);
  if (there.kind == platform::FileIdentity::Folder) return ERROR_ACCESS_DENIED;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TempName(target, attempt);
    file_ = platform::CreateNewFile(name);
    if (file_) {
      target_ = target;
      temp_ = name;
      return 0;
    }
    if (platform::LastError() != platform::kErrorFileExists && platform::LastError() != ERROR_ALREADY_EXISTS)
      return FileError();
  }
  return FileError();
}

std::uint32_t CalSaveFile::Commit() {
  file_.reset();
  if (temp_.empty()) return 0;
  if (!platform::MoveFileReplacing(temp_, target_)) {
    const std::uint32_t e = FileError();
    Discard();
    return e;
  }
  temp_.clear();
  return 0;
}

void CalSaveFile::Discard() {
  file_.reset();
  if (temp_.empty()) return;
  platform::RemoveFile(temp_);
  temp_.clear();
}

}  // namespace kavrix
