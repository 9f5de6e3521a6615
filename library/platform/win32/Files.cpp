// Windows files by 8-bit path; failures leave the system's own code as the last error.
#include <windows.h>

#include "platform/Platform.h"

namespace kavrix::platform {
namespace {

// Owns the handle and closes it once on destruction; copying is deleted so no second object closes
// it again.
class Win32File final : public File {
 public:
  explicit Win32File(HANDLE h) : h_(h) {}
  ~Win32File() override { ::CloseHandle(h_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  // Synchronous, with no overlapped record; the byte count is reported even when the read fails.
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* read) override {
    DWORD n = 0;
    const BOOL ok = ::ReadFile(h_, buffer, length, &n, nullptr);
    *read = n;
    return ok != 0;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t* written) override {
    DWORD n = 0;
    const BOOL ok = ::WriteFile(h_, buffer, length, &n, nullptr);
    *written = n;
    return ok != 0;
  }
  // Gives -1 when the size cannot be read.
  std::int64_t Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_, &size)) return -1;
    return size.QuadPart;
  }

 private:
  HANDLE h_;
};

// Null on failure, leaving CreateFileA's error as the last error.
std::unique_ptr<File> Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32File>(h);
}

}  // namespace

std::unique_ptr<File> OpenFileShared(const std::string& path) {
  // Read-only and the file must exist; other programs may still read and write it meanwhile.
  return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

// Fails when the path already exists, and shares the new file with no one while it is open.
std::unique_ptr<File> CreateNewFile(const std::string& path) { return Open(path, GENERIC_WRITE, 0, CREATE_NEW); }

// An existing target is replaced.
bool MoveFileReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != 0; }

FileIdentity IdentifyPath(const std::string& path) {
  FileIdentity id;
  // No access asked for, and every sharing mode: a file another program holds open is
  // still identified. The backup flag lets a folder be opened too.
  HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // When the path cannot be opened or queried, the default FileIdentity comes back.
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return id;
  id.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileIdentity::Folder : FileIdentity::RegularFile;
  id.volume = info.dwVolumeSerialNumber;
  // High and low halves joined: high 1, low 2 give 0x100000002; with the volume serial this tells
  // two paths to one file apart.
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

// A folder counts as not existing; only a non-folder entry returns true.
bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace kavrix::platform
