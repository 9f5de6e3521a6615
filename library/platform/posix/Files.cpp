// Linux files by 8-bit path; errno is reported as the matching Windows code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kavrix/kavrix_errors.h"
#include "platform/Platform.h"

namespace kavrix::platform {
namespace {

// Errors about a path count as file not found, and directory and read-only errors count as access
// denied; anything unlisted becomes ERROR_GEN_FAILURE.
std::uint32_t WindowsCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return kErrorFileExists;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EFAULT: return ERROR_NOACCESS;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Owns its descriptor and closes it on destruction.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }
  // Loops until length bytes are read or end of file, retrying on EINTR. A short count with true
  // means end of file, and on error *read still holds the bytes read before it.
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* read) override {
    std::uint32_t done = 0;
    while (done < length) {
      ssize_t r = ::read(fd_, static_cast<char*>(buffer) + done, length - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        SetLastError(WindowsCode(errno));
        *read = done;
        return false;
      }
      if (r == 0) break;
      done += static_cast<std::uint32_t>(r);
    }
    *read = done;
    return true;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t* written) override {
    std::uint32_t done = 0;
    while (done < length) {
      ssize_t w = ::write(fd_, static_cast<const char*>(buffer) + done, length - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        SetLastError(WindowsCode(errno));
        *written = done;
        return false;
      }
      done += static_cast<std::uint32_t>(w);
    }
    *written = done;
    return true;
  }
  // Returns -1 with the last error set when fstat fails.
  std::int64_t Size() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
      SetLastError(WindowsCode(errno));
      return -1;
    }
    return st.st_size;
  }

 private:
  int fd_;
};

std::unique_ptr<File> Open(const std::string& path, int flags) {
  // The 0644 mode applies only when O_CREAT makes a new file. O_CLOEXEC keeps the descriptor from
  // passing to programs started by exec.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(WindowsCode(errno));
    return nullptr;
  }
  struct stat st {};
  // Opening a directory read-only succeeds on Linux, so it is refused here with the code that
  // EISDIR maps to.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

}  // namespace

std::unique_ptr<File> OpenFileShared(const std::string& path) { return Open(path, O_RDONLY); }
// O_EXCL makes an existing path fail with EEXIST, reported as kErrorFileExists.
std::unique_ptr<File> CreateNewFile(const std::string& path) { return Open(path, O_WRONLY | O_CREAT | O_EXCL); }

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  // rename replaces an existing target; across file systems it fails with EXDEV, reported as
  // ERROR_GEN_FAILURE.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  SetLastError(WindowsCode(errno));
  return false;
}

bool RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  SetLastError(WindowsCode(errno));
  return false;
}

FileIdentity IdentifyPath(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  // When stat fails, the default identity comes back and the last error is left unchanged.
  if (::stat(path.c_str(), &st) != 0) return id;
  // Anything that is not a folder, a device or a pipe included, is reported as RegularFile; stat
  // follows symbolic links.
  id.kind = S_ISDIR(st.st_mode) ? FileIdentity::Folder : FileIdentity::RegularFile;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Only regular files count, so directories and missing paths both give false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kavrix::platform
