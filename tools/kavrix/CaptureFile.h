// Where a capture's data goes: a temporary file beside the target, written as the data
// arrives and renamed to the target at the end, or standard output for "-". An earlier
// file of the target's name is replaced only by a capture that has something to put there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kavrix::cli {

class CaptureFile {
 public:
  // Opens the temporary file (or standard output). On failure returns null and has said
  // why on standard error; the target is not touched.
  static std::unique_ptr<CaptureFile> Open(const std::string& target, bool text = false);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  std::FILE* Stream() const { return file_; }
  bool ToStandardOutput() const { return temp_.empty(); }
  // The target as the summaries name it.
  std::string Name() const { return ToStandardOutput() ? "standard output" : target_; }
  bool Write(const void* data, std::size_t bytes);
  // Cuts the temporary file to `bytes` (the part of a mapped capture that arrived).
  bool Truncate(std::uint64_t bytes);
  // Ends the capture. With `keep` the data goes under the target's name; without it the
  // temporary file is removed and an earlier target stays as it was. False (said on
  // standard error) when the data could not be written or renamed.
  bool Finish(bool keep);

 private:
  CaptureFile(std::FILE* file, std::string target, std::string temp)
      : file_(file), target_(std::move(target)), temp_(std::move(temp)) {}
  std::FILE* file_;
  std::string target_, temp_;
  bool failed_ = false;
};

// A file's first `bytes` mapped into memory, for a library call that fills a buffer of the
// whole capture: the pages go to the file, so a capture of gigabytes needs no gigabytes of
// memory. The file is sized to `bytes` (its disk space reserved where the system can).
class FileMapping {
 public:
  FileMapping(std::FILE* file, std::uint64_t bytes);
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  // Null when the file could not be sized or mapped (errno's words in Why()).
  void* Data() const { return data_; }
  const std::string& Why() const { return why_; }

 private:
  void* data_ = nullptr;
  std::uint64_t bytes_ = 0;
  void* handle_ = nullptr;  // Windows: the mapping object
  std::string why_;
};

// Standard output carries data unchanged (Windows translates line ends otherwise).
void BinaryStandardOutput();

}  // namespace kavrix::cli
