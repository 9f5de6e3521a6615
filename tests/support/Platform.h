// What the tests need from the operating system, in one small interface with a POSIX
// and a Windows form (PlatformPosix.cpp, PlatformWindows.cpp): pages a bad pointer can
// point into, running this test program again as a child process, loading the library
// by path, reading a binary's export table, and the process's resource counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kavrix::test {

// A page of fresh memory the process may not write (ReadOnly) or not touch at all
// (NoAccess); released when the object goes away.
class TestPage {
 public:
  enum class Access { NoAccess, ReadOnly };
  explicit TestPage(Access access);
  ~TestPage();
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;
  void* get() const { return p_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
  std::size_t size_ = 0;
};

std::uint32_t ProcessId();
// The calling thread's id in the system (the kernel's thread id on Linux), and whether the
// thread of that id has ended, waiting at most `timeoutMs` for it.
std::uint32_t ThreadId();
bool ThreadEnded(std::uint32_t id, std::uint32_t timeoutMs);

// Runs this test program again with `args`, the environment changed as given (a value of
// nullptr removes the variable), and waits for it; its exit code, or -1.
struct EnvChange {
  std::string name;
  const char* value;
};
int RunSelf(const std::vector<std::string>& args, const std::vector<EnvChange>& env);

// Runs a command line through the system's shell and collects its standard output
// (standard error too when `withErrors`, else it is discarded); its exit code, or -1.
int RunCommand(const std::string& command, std::string& out, bool withErrors);
#ifndef _WIN32
// Runs a shell command line as written (its own redirections kept); standard output
// into `out`. The exit code, or -1.
int RunShell(const std::string& command, std::string& out);
#endif

// The shared library, loaded by path: every Load is matched by one Unload.
void* LoadSharedLibrary(const std::string& path);
void* FindSymbol(void* library, const char* name);
bool UnloadSharedLibrary(void* library);
// Whether the library of this path is mapped in the process now.
bool SharedLibraryLoaded(const std::string& path);
// The last loader error, for messages.
std::string LoaderError();

// Every name the binary at `path` exports (ELF dynamic symbols that are defined and
// global, or the PE export directory).
std::vector<std::string> ExportedNames(const std::string& path);

// The process's threads, open file descriptors or handles, the bytes its heaps have
// handed out and not taken back, and its resident memory, for leak checks across many
// cycles.
struct ResourceCounts {
  long threads = -1;
  long handles = -1;
  long long memory = -1;
  long long resident = -1;  // the process's resident set (working set on Windows), in bytes
};
ResourceCounts CurrentResources();

// What the system answers when a file is to be created in a folder that does not exist,
// passed on by the library as it is: Linux knows only "no such file or directory"
// (ERROR_FILE_NOT_FOUND), Windows says the path is not found (ERROR_PATH_NOT_FOUND).
#ifdef _WIN32
inline constexpr std::uint32_t kMissingFolderError = 3;
inline constexpr const char* kMissingFolderErrorName = "ERROR_PATH_NOT_FOUND";
#else
inline constexpr std::uint32_t kMissingFolderError = 2;
inline constexpr const char* kMissingFolderErrorName = "ERROR_FILE_NOT_FOUND";
#endif
// What the system answers for a file opened by an empty name: the same two codes.
inline constexpr std::uint32_t kEmptyFileNameError = kMissingFolderError;

}  // namespace kavrix::test
