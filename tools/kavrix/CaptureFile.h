// Where a capture's data goes: a temporary file beside the target, written as the data
// arrives and renamed to the target at the end, or standard output for "-". An earlier
// file of the target's name is replaced only by a capture that has something to put there
// (and never with --no-clobber). A target that is no regular file (a pipe, a terminal, a
// device) is written directly: there is nothing to replace.
//
// The data reaches the system at least once a second whatever the rate, and at once on
// standard output or a pipe, so a reader (tail -f, a plotting script, | head) sees it as
// it comes. A write that fails (a full disk, a file-size limit) keeps what was written
// before it under the target's name, cut at the last whole block.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kavrix::cli {

class CaptureFile {
 public:
  // Opens the temporary file (or standard output). On failure returns null and has said
  // why on standard error; the target is not touched. With `noClobber` an existing target
  // is refused here, and is not replaced at the end if one appeared meanwhile.
  static std::unique_ptr<CaptureFile> Open(const std::string& target, bool text = false, bool noClobber = false);
  // --no-clobber's check, made before anything starts: true (said on standard error) when
  // `target` exists and must not be replaced.
  static bool RefusedExisting(const std::string& target, bool noClobber);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  std::FILE* Stream() const { return file_; }
  bool ToStandardOutput() const { return target_ == "-"; }
  // Written directly (standard output, a pipe, a device): no temporary file, no rename.
  bool Direct() const { return temp_.empty(); }
  // The target as the summaries name it.
  std::string Name() const { return ToStandardOutput() ? "standard output" : target_; }
  // Writes one block of whole records (rows, words); false once a write has failed.
  bool Write(const void* data, std::size_t bytes);
  // Hands what was written to the system now.
  bool Flush();
  // Cuts the temporary file to `bytes` (the part of a mapped capture that arrived).
  bool Truncate(std::uint64_t bytes);
  // Ends the capture. With `keep` the data goes under the target's name; without it the
  // temporary file is removed and an earlier target stays as it was. After a failed write
  // the blocks written before it are kept (with `keep`). False (said on standard error)
  // when the data could not all be written or renamed.
  bool Finish(bool keep);
  // The system's words for the failure, once a write has failed ("No space left on device").
  const std::string& Why() const { return why_; }

 private:
  CaptureFile(std::FILE* file, std::string target, std::string temp, bool noClobber)
      : file_(file), target_(std::move(target)), temp_(std::move(temp)), noClobber_(noClobber) {}
  void Failed(int error);
  bool Rename();
  std::FILE* file_;
  std::string target_, temp_;
  bool noClobber_;
  bool failed_ = false;
  bool reported_ = false;
  std::string why_;
  std::uint64_t written_ = 0;  // bytes handed to the stream
  std::uint64_t landed_ = 0;   // of them, bytes the system took: whole blocks only
  std::chrono::steady_clock::time_point flushedAt_ = std::chrono::steady_clock::now();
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

// The header line of a CSV of scans: the scan number, with `seconds` the time since the first
// scan, then a column per channel named with its unit ("ch3_volts", "ch3_counts").
std::string ScanCsvHeader(const std::vector<std::uint32_t>& channels, bool volts, bool seconds);

// Standard output carries data unchanged (Windows translates line ends otherwise).
void BinaryStandardOutput();

}  // namespace kavrix::cli
