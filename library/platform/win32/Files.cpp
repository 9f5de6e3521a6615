// Windows files by 8-bit path; failures leave the system's own code as the last error.
#include <windows.h>

#include "platform/Platform.h"

namespace kavrix::platform {
namespace {

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE h) : h_(h) {}
  ~Win32File() override { ::CloseHandle(h_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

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
  std::int64_t Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_, &size)) return -1;
    return size.QuadPart;
  }

 private:
  HANDLE h_;
};

std::unique_ptr<File> Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32File>(h);
}

}  // namespace

std::unique_ptr<File> OpenFileShared(const std::string& path) {
  return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

std::unique_ptr<File> CreateFileAlways(const std::string& path) {
  return Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace kavrix::platform
