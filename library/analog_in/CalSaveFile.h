// The save file of a calibration run. The tables are written to a new file beside the
// target, which takes the target's place only when the whole run has succeeded: a run
// that fails halfway leaves a table file that was there exactly as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace kavrix {

// True when `target` is the very file the calibration argument names, however either is
// spelt (another path, a link): the run would write the tables over the file it reads
// them from.
bool IsTheCalibrationFile(const std::string& target, const std::string& calFileName);

class CalSaveFile {
 public:
  CalSaveFile() = default;
  CalSaveFile(const CalSaveFile&) = delete;
  CalSaveFile& operator=(const CalSaveFile&) = delete;
  // A file never put in place is removed.
  ~CalSaveFile();

  // Creates the new file beside the target: 0, ERROR_ACCESS_DENIED for a target that is
  // a folder, or the system's code for a file that cannot be created there.
  std::uint32_t Create(const std::string& target);
  // The new file, for the run to write into; the run closes it when it is done.
  std::unique_ptr<platform::File> TakeFile() { return std::move(file_); }
  // Puts the written file in the target's place: 0 or the system's code (the target is
  // then unchanged and the new file removed).
  std::uint32_t Commit();

 private:
  void Discard();

  std::string target_;
  std::string temp_;  // empty once committed or removed
  std::unique_ptr<platform::File> file_;
};

}  // namespace kavrix
