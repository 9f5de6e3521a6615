// The tests' operating-system helpers on Linux.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/Platform.h"

namespace kavrix::test {

TestPage::TestPage(Access access) {
  const long page = sysconf(_SC_PAGESIZE);
  // One anonymous private page, readable or not accessible at all; on failure p_ stays null, so
  // the object tests false and the destructor unmaps nothing.
  void* p = mmap(nullptr, static_cast<std::size_t>(page), access == Access::ReadOnly ? PROT_READ : PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    p_ = p;
    size_ = static_cast<std::size_t>(page);
  }
}

TestPage::~TestPage() {
  if (p_) munmap(p_, size_);
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

// The kernel's thread id, which is also the name of the thread's directory under /proc/self/task
// that ThreadEnded watches.
std::uint32_t ThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

bool ThreadEnded(std::uint32_t id, std::uint32_t timeoutMs) {
  const std::string task = "/proc/self/task/" + std::to_string(id);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls once a millisecond while the task directory exists; an id that never existed counts as
  // ended at once, and a timeout of 0 checks a single time.
  while (access(task.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int RunSelf(const std::vector<std::string>& args, const std::vector<EnvChange>& env) {
#ifdef KAVRIX_TEST_EMULATOR
  // A program of another processor run under an emulator (the aarch64 build under
  // qemu-user): the system cannot start it again by itself, the emulator can. The
  // emulator answers /proc/self/exe with this program's own path.
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  std::vector<std::string> argv{KAVRIX_TEST_EMULATOR, self};
#else
  // /proc/self/exe lets execv start this same binary without knowing its path.
  std::vector<std::string> argv{"/proc/self/exe"};
#endif
  argv.insert(argv.end(), args.begin(), args.end());
  // Stdio buffers are flushed before fork, so that output still buffered is not written once by
  // the parent and again by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The environment is changed in the child only, after fork, so the parent's stays as it was.
    for (const auto& e : env) e.value ? setenv(e.name.c_str(), e.value, 1) : unsetenv(e.name.c_str());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stdio flushes the child
    // copied from the parent.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunCommand(const std::string& command, std::string& out, bool withErrors) {
  // The redirection is appended to the end of the command line, so it applies to the whole of it.
  return RunShell(command + (withErrors ? " 2>&1" : " 2>/dev/null"), out);
}

int RunShell(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  // pclose's status is decoded like waitpid's: the exit code, or -1 for a signal or an error.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail; RTLD_LOCAL keeps
// the library's symbols out of the global scope.
void* LoadSharedLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }
bool UnloadSharedLibrary(void* library) { return dlclose(library) == 0; }

bool SharedLibraryLoaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only for a library already mapped, but that handle still holds a
  // reference, so it is closed again right away.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

std::string LoaderError() {
  const char* e = dlerror();
  // dlerror gives null when no error happened since the last call, which becomes an empty string.
  return e ? e : "";
}

// The section headers name the dynamic symbol table and its string table.
std::vector<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const char* base = image.data();
  Elf64_Ehdr eh;
  std::memcpy(&eh, base, sizeof eh);
  // Only 64-bit ELF images are read; anything else yields no names.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // A header lying past the end of the file comes back zeroed, and its type 0 is never SHT_DYNSYM.
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= image.size()) std::memcpy(&sh, base + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // The dynamic symbol table's sh_link is the index of the string table its names live in.
    const Elf64_Shdr strings = section(sh.sh_link);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      if (sh.sh_offset + off + sizeof(Elf64_Sym) > image.size()) break;
      Elf64_Sym sym;
      std::memcpy(&sym, base + sh.sh_offset + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined symbols (imports) and local ones are skipped; global and weak definitions both
      // count.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (strings.sh_offset + sym.st_name >= image.size()) continue;
      names.emplace_back(base + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

namespace {
// Skips every name starting with a dot, which leaves out "." and "..".
long CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  long n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}
}  // namespace

ResourceCounts CurrentResources() {
  ResourceCounts r;
  r.threads = CountEntries("/proc/self/task");
  r.handles = CountEntries("/proc/self/fd");
  // uordblks is the number of bytes malloc has handed out and not had back.
  r.memory = static_cast<long long>(mallinfo2().uordblks);
  // statm: total and resident pages.
  std::ifstream statm("/proc/self/statm");
  long long total = 0, pages = 0;
  // The second statm field is resident pages: for example, 2500 pages of 4096 bytes give 10240000
  // bytes.
  if (statm >> total >> pages) r.resident = pages * sysconf(_SC_PAGESIZE);
  return r;
}

}  // namespace kavrix::test
