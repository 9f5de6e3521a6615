#include "CaptureFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kavrix::cli {

namespace fs = std::filesystem;

namespace {

// A name beside the target that no other run picks: the rename stays on one file system.
fs::path TempBeside(const fs::path& target) {
  std::random_device random;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%08x.partial", static_cast<unsigned>(random()));
  return target.parent_path() / ("." + target.filename().string() + suffix);
}

}  // namespace

std::string ScanCsvHeader(const std::vector<std::uint32_t>& channels, bool volts, bool seconds) {
  std::string h = seconds ? "scan,seconds" : "scan";
  for (auto c : channels) h += ",ch" + std::to_string(c) + (volts ? "_volts" : "_counts");
  return h + "\n";
}

void BinaryStandardOutput() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool CaptureFile::RefusedExisting(const std::string& target, bool noClobber) {
  std::error_code ec;
  if (!noClobber || target == "-" || !fs::exists(target, ec)) return false;
  std::cerr << "kavrix: " << target << " exists and --no-clobber keeps it; name another file\n";
  return true;
}

std::unique_ptr<CaptureFile> CaptureFile::Open(const std::string& target, bool text, bool noClobber) {
  if (target == "-") {
    if (!text) BinaryStandardOutput();
    return std::unique_ptr<CaptureFile>(new CaptureFile(stdout, target, "", false));
  }
  std::error_code ec;
  if (target.empty() || fs::is_directory(target, ec)) {
    std::cerr << "kavrix: --out: " << (target.empty() ? "no file named" : target + " is a directory") << "\n";
    return nullptr;
  }
  if (RefusedExisting(target, noClobber)) return nullptr;
  const auto status = fs::status(target, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    // A pipe, a terminal or a device: written as it is, nothing beside it.
    std::FILE* f = std::fopen(target.c_str(), text ? "w" : "wb");
    if (!f) {
      std::cerr << "kavrix: cannot write " << target << " (" << std::strerror(errno) << ")\n";
      return nullptr;
    }
    return std::unique_ptr<CaptureFile>(new CaptureFile(f, target, "", false));
  }
  const fs::path temp = TempBeside(target);
  std::FILE* f = std::fopen(temp.string().c_str(), "w+b");
  if (!f) {
    const fs::path dir = temp.parent_path().empty() ? fs::path(".") : temp.parent_path();
    std::cerr << "kavrix: cannot write " << target << ": cannot create a file in " << dir.string() << " ("
              << std::strerror(errno) << ")\n";
    return nullptr;
  }
  return std::unique_ptr<CaptureFile>(new CaptureFile(f, target, temp.string(), noClobber));
}

CaptureFile::~CaptureFile() {
  if (!Direct() && file_) Finish(false);
}

void CaptureFile::Failed(int error) {
  if (!failed_) why_ = error ? std::strerror(error) : "the write failed";
  failed_ = true;
}

bool CaptureFile::Write(const void* data, std::size_t bytes) {
  if (failed_) return false;
  errno = 0;
  if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) {
    Failed(errno);
    return false;
  }
  written_ += bytes;
  // Every block goes to the system as it comes: a reader of the file or the pipe sees it
  // within the block's time (well within a second), and a failed write cuts the file at
  // the last whole block.
  return Flush();
}

bool CaptureFile::Flush() {
  if (failed_) return false;
  errno = 0;
  if (std::fflush(file_) != 0) {
    Failed(errno);
    return false;
  }
  landed_ = written_;
  flushedAt_ = std::chrono::steady_clock::now();
  return true;
}

bool CaptureFile::Truncate(std::uint64_t bytes) {
  if (std::fflush(file_) != 0) {
    Failed(errno);
    return false;
  }
#ifdef _WIN32
  if (_chsize_s(_fileno(file_), static_cast<__int64>(bytes)) != 0) Failed(errno);
#else
  if (::ftruncate(fileno(file_), static_cast<off_t>(bytes)) != 0) Failed(errno);
#endif
  std::fseek(file_, 0, SEEK_END);
  if (!failed_) written_ = landed_ = bytes;
  return !failed_;
}

bool CaptureFile::Rename() {
  std::error_code ec;
#ifndef _WIN32
  if (noClobber_) {
    // A file that appeared under the name while the capture ran is not replaced either.
    if (::link(temp_.c_str(), target_.c_str()) == 0) {
      fs::remove(temp_, ec);
      return true;
    }
    if (errno == EEXIST) {
      std::cerr << "kavrix: " << target_ << " appeared during the capture and --no-clobber keeps it; the data is in "
                << temp_ << "\n";
      temp_.clear();  // kept where it is
      return false;
    }
    // A file system without hard links: the rename below.
  }
#endif
  if (noClobber_ && fs::exists(target_, ec)) {
    std::cerr << "kavrix: " << target_ << " appeared during the capture and --no-clobber keeps it; the data is in "
              << temp_ << "\n";
    temp_.clear();
    return false;
  }
  // Replaces an earlier file of the name in one step (on Windows too).
  fs::rename(temp_, target_, ec);
  if (!ec) return true;
  std::cerr << "kavrix: cannot rename " << temp_ << " to " << target_ << " (" << ec.message() << ")\n";
  return false;
}

bool CaptureFile::Finish(bool keep) {
  if (Direct()) {
    if (!file_) return !failed_;
    Flush();
    if (file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (failed_ && !reported_) {
      std::cerr << "kavrix: cannot write " << Name() << ": " << why_ << " (" << landed_ << " bytes were written)\n";
      reported_ = true;
    }
    return !failed_;
  }
  if (!file_) return !failed_;
  const bool wasFailed = failed_;
  if (!failed_) Flush();
  if (failed_) {
    // What the system took before the failure, cut at the last whole block.
    std::fflush(file_);
    clearerr(file_);
#ifdef _WIN32
    _chsize_s(_fileno(file_), static_cast<__int64>(landed_));
#else
    if (::ftruncate(fileno(file_), static_cast<off_t>(landed_)) != 0) landed_ = 0;
#endif
  }
  if (std::fclose(file_) != 0 && !failed_) Failed(errno);
  file_ = nullptr;
  bool renamed = false;
  if (keep && (!failed_ || landed_ > 0)) renamed = Rename();
  std::error_code ec;
  if (!renamed && !temp_.empty()) fs::remove(temp_, ec);
  if (failed_ && !reported_) {
    std::cerr << "kavrix: cannot write " << target_ << ": " << why_;
    if (renamed) std::cerr << "; the " << landed_ << " bytes written before it are kept";
    else std::cerr << (wasFailed ? "; nothing was kept" : "");
    std::cerr << "\n";
    reported_ = true;
  }
  return renamed && !failed_;
}

FileMapping::FileMapping(std::FILE* file, std::uint64_t bytes) : bytes_(bytes) {
  if (bytes == 0) {
    why_ = "nothing to map";
    return;
  }
  std::fflush(file);
#ifdef _WIN32
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  handle_ = CreateFileMappingW(h, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                               static_cast<DWORD>(bytes & 0xFFFFFFFFu), nullptr);
  if (handle_) data_ = MapViewOfFile(handle_, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(bytes));
  if (!data_) why_ = "cannot map the file (Windows error " + std::to_string(GetLastError()) + ")";
#else
  const int fd = fileno(file);
  // Reserving the space first turns a full disk into an error here instead of a fault
  // while the device's data is being copied into the pages.
  if (int e = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes))) {
    why_ = std::strerror(e);
    return;
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) why_ = std::strerror(errno);
  else data_ = p;
#endif
}

FileMapping::~FileMapping() {
#ifdef _WIN32
  if (data_) UnmapViewOfFile(data_);
  if (handle_) CloseHandle(handle_);
#else
  if (data_) ::munmap(data_, static_cast<std::size_t>(bytes_));
#endif
}

}  // namespace kavrix::cli
