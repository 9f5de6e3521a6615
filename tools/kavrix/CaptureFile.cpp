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

void BinaryStandardOutput() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

std::unique_ptr<CaptureFile> CaptureFile::Open(const std::string& target, bool text) {
  if (target == "-") {
    if (!text) BinaryStandardOutput();
    return std::unique_ptr<CaptureFile>(new CaptureFile(stdout, target, ""));
  }
  std::error_code ec;
  if (target.empty() || fs::is_directory(target, ec)) {
    std::cerr << "kavrix: --out: " << (target.empty() ? "no file named" : target + " is a directory") << "\n";
    return nullptr;
  }
  const fs::path temp = TempBeside(target);
  std::FILE* f = std::fopen(temp.string().c_str(), "w+b");
  if (!f) {
    const fs::path dir = temp.parent_path().empty() ? fs::path(".") : temp.parent_path();
    std::cerr << "kavrix: cannot write " << target << ": cannot create a file in " << dir.string() << " ("
              << std::strerror(errno) << ")\n";
    return nullptr;
  }
  return std::unique_ptr<CaptureFile>(new CaptureFile(f, target, temp.string()));
}

CaptureFile::~CaptureFile() {
  if (!temp_.empty() && file_) Finish(false);
}

bool CaptureFile::Write(const void* data, std::size_t bytes) {
  if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) failed_ = true;
  return !failed_;
}

bool CaptureFile::Truncate(std::uint64_t bytes) {
  if (std::fflush(file_) != 0) return !(failed_ = true);
#ifdef _WIN32
  if (_chsize_s(_fileno(file_), static_cast<__int64>(bytes)) != 0) failed_ = true;
#else
  if (::ftruncate(fileno(file_), static_cast<off_t>(bytes)) != 0) failed_ = true;
#endif
  std::fseek(file_, 0, SEEK_END);
  return !failed_;
}

bool CaptureFile::Finish(bool keep) {
  if (temp_.empty()) {
    if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
    if (failed_) std::cerr << "kavrix: cannot write standard output\n";
    return !failed_;
  }
  if (!file_) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  std::error_code ec;
  if (keep && !failed_) {
    // Replaces an earlier file of the name in one step (on Windows too).
    fs::rename(temp_, target_, ec);
    if (!ec) return true;
    std::cerr << "kavrix: cannot rename " << temp_ << " to " << target_ << " (" << ec.message() << ")\n";
    failed_ = true;
  } else if (keep) {
    std::cerr << "kavrix: cannot write " << target_ << " (" << std::strerror(errno) << ")\n";
  }
  fs::remove(temp_, ec);
  return false;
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
