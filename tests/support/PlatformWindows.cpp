// The tests' operating-system helpers on Windows.
#include <windows.h>
#include <tlhelp32.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Platform.h"

namespace kavrix::test {

TestPage::TestPage(Access access) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  // One page, reserved and committed together, either read-only or not accessible at all.
  void* p = ::VirtualAlloc(nullptr, info.dwPageSize, MEM_COMMIT | MEM_RESERVE,
                           access == Access::ReadOnly ? PAGE_READONLY : PAGE_NOACCESS);
  if (p) {
    p_ = p;
    size_ = info.dwPageSize;
  }
}

TestPage::~TestPage() {
  // MEM_RELEASE needs a size of 0 and frees the whole allocation.
  if (p_) ::VirtualFree(p_, 0, MEM_RELEASE);
}

std::uint32_t ProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t ThreadId() { return ::GetCurrentThreadId(); }

bool ThreadEnded(std::uint32_t id, std::uint32_t timeoutMs) {
  // Asks only for the right to wait; a failed open is taken to mean the thread no longer exists.
  HANDLE h = ::OpenThread(SYNCHRONIZE, FALSE, id);
  if (!h) return true;  // no such thread any more
  // A thread's handle is signalled once the thread has ended, so anything else within the timeout
  // means it is still running.
  const bool ended = ::WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

namespace {

// One argument as the C run-time's command-line parser reads it back.
std::string Quoted(const std::string& arg) {
  // A non-empty argument with no space, tab or quote passes as it is; an empty one becomes "".
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, plus one more that escapes the quote; elsewhere they
    // stay literal. For example, a\"b becomes "a\\\"b", which the parser reads back as a\"b.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Changes the process's environment for as long as it lives, so that a child started
// meanwhile inherits the change.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(const std::vector<EnvChange>& changes) {
    for (const auto& c : changes) {
      char buf[32768];
      // When the value fits, n is its length without the terminator; only a value of that kind is
      // recorded as present and restored.
      const DWORD n = ::GetEnvironmentVariableA(c.name.c_str(), buf, sizeof buf);
      saved_.push_back({c.name, n > 0 && n < sizeof buf, n > 0 && n < sizeof buf ? std::string(buf, n) : ""});
      ::SetEnvironmentVariableA(c.name.c_str(), c.value);
    }
  }
  ~EnvironmentScope() {
    // Restoring in reverse order means a name changed twice gets back the value it had first.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      ::SetEnvironmentVariableA(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

}  // namespace

int RunSelf(const std::vector<std::string>& args, const std::vector<EnvChange>& env) {
  char self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  // A result equal to the buffer size means the path was cut off.
  if (n == 0 || n >= sizeof self) return -1;
  std::string line = Quoted(self);
  for (const auto& a : args) line += " " + Quoted(a);
  // The scope lasts until return, so the child created below inherits the changes and the parent's
  // environment is restored only after the wait.
  EnvironmentScope scope(env);
  std::fflush(nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The command line is passed through line.data() because CreateProcessA may write into that
  // buffer; inheritable handles are passed on to the child.
  if (!::CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL ok = ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // The DWORD exit code is cast to int.
  return ok ? static_cast<int>(code) : -1;
}

int RunCommand(const std::string& command, std::string& out, bool withErrors) {
  // The tool's path has no spaces: no quotes, which cmd.exe and wine's cmd.exe would
  // each read their own way.
  const std::string cmd = command + (withErrors ? " 2>&1" : " 2>NUL");
  out.clear();
  // A "r" pipe opens in text mode.
  FILE* p = ::_popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    // Text mode already turned CR LF into LF.
    out += buf;
  }
  // Unlike pclose on POSIX, _pclose returns the child's exit code itself, or -1 on an error.
  return ::_pclose(p);
}

void* LoadSharedLibrary(const std::string& path) { return ::LoadLibraryA(path.c_str()); }

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

bool UnloadSharedLibrary(void* library) { return ::FreeLibrary(static_cast<HMODULE>(library)) != 0; }

bool SharedLibraryLoaded(const std::string& path) {
  HMODULE m = nullptr;
  // Only asks; takes no reference.
  return ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &m) != 0;
}

// GetLastError's number, since Windows keeps no loader message text of its own.
std::string LoaderError() { return "error " + std::to_string(::GetLastError()); }

// The export directory of the image, read from the file: the headers give the RVA of
// the directory, the section table turns RVAs into file offsets.
std::vector<std::string> ExportedNames(const std::string& path) {
  std::vector<std::string> names;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return names;
  std::string image;
  char buf[65536];
  // The whole file is read in chunks of 64 KiB.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) image.append(buf, n);
  std::fclose(f);
  // Every read of the image goes through here: a pointer only when offset plus size lies inside
  // the image, else null.
  auto at = [&](std::size_t offset, std::size_t size) -> const char* {
    return offset + size <= image.size() ? image.data() + offset : nullptr;
  };
  IMAGE_DOS_HEADER dos;
  if (!at(0, sizeof dos)) return names;
  std::memcpy(&dos, image.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  const char* ntp = at(static_cast<std::size_t>(dos.e_lfanew), sizeof nt);
  // e_lfanew gives the file offset of the NT headers, and it is only trusted once the DOS
  // signature matches.
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || !ntp) return names;
  std::memcpy(&nt, ntp, sizeof nt);
  // Only PE32+ (64-bit) images are read.
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return names;
  // The section table starts right after the optional header, whose size the file header gives.
  const std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
  auto fileOffset = [&](DWORD rva) -> std::size_t {
    for (std::size_t i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER s;
      const char* sp = at(sections + i * sizeof s, sizeof s);
      if (!sp) break;
      std::memcpy(&s, sp, sizeof s);
      // An RVA maps through the section that contains it; an RVA no section covers gives
      // image.size(), which at() then rejects.
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize)
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return image.size();
  };
  const IMAGE_DATA_DIRECTORY& dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  IMAGE_EXPORT_DIRECTORY exports;
  const char* ep = at(fileOffset(dir.VirtualAddress), sizeof exports);
  // A size of zero means the image has no export directory.
  if (dir.Size == 0 || !ep) return names;
  std::memcpy(&exports, ep, sizeof exports);
  // AddressOfNames is the RVA of an array of DWORD RVAs, one for each exported name.
  const std::size_t table = fileOffset(exports.AddressOfNames);
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    DWORD rva;
    const char* rp = at(table + i * sizeof rva, sizeof rva);
    if (!rp) break;
    std::memcpy(&rva, rp, sizeof rva);
    const std::size_t name = fileOffset(rva);
    if (name >= image.size()) continue;
    // strnlen keeps a name without its terminator from running past the end of the image.
    names.emplace_back(image.data() + name, strnlen(image.data() + name, image.size() - name));
  }
  return names;
}

ResourceCounts CurrentResources() {
  ResourceCounts r;
  // The snapshot lists the threads of every process, so only those owned by this process are
  // counted.
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    long n = 0;
    for (BOOL ok = ::Thread32First(snap, &te); ok; ok = ::Thread32Next(snap, &te))
      if (te.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
    ::CloseHandle(snap);
    r.threads = n;
  }
  DWORD handles = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &handles)) r.handles = static_cast<long>(handles);
  // The bytes in use in every heap of the process (the C run-time's among them): the
  // process's private memory grows in whole pages and not at every allocation.
  std::vector<HANDLE> heaps(::GetProcessHeaps(0, nullptr) + 16);
  // The first call only counts the heaps; the 16 spare entries leave room for heaps created
  // between the two calls, and the vector is cut to the count the second call returns.
  heaps.resize(::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  long long used = 0;
  for (HANDLE heap : heaps) {
    // Locking stops other threads from changing the heap while it is walked.
    if (!::HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
    ::HeapUnlock(heap);
  }
  r.memory = used;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // WorkingSetSize is the working set, in bytes.
  if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
    r.resident = static_cast<long long>(counters.WorkingSetSize);
  return r;
}

}  // namespace kavrix::test
