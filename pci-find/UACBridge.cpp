/*
 * Answers the finder's questions about rights and elevation, with one implementation for Windows
 * and one for other systems, chosen at compile time. On Windows it checks membership of the
 * built-in Administrators group and starts a second instance through the runas verb. Elsewhere it
 * checks for effective user 0 and starts the instance through pkexec.
 */
#include "UACBridge.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <shellapi.h>
#  include <shlwapi.h>
#else
#  include <spawn.h>
#  include <unistd.h>
#  include <climits>
#  include <cstdlib>
#  include <vector>
extern char** environ;
#endif

#if defined(_WIN32)

bool IsAdministrator() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    // A null token checks the calling thread's own token; a failed check counts as not
    // administrator.
    const bool asked = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
    FreeSid(administrators);
    return asked && member;
}

bool IsWow64Process32() {
    constexpr DWORD OS_WOW6432_QUERY = 30;
    return IsOS(OS_WOW6432_QUERY) != FALSE;
}

std::string OwnProgramPath() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A return of MAX_PATH means the path was cut short, so an empty string is returned instead of
    // a truncated one.
    return std::string(path, n < MAX_PATH ? n : 0);
}

uint32_t StartElevated(const std::string& program, const std::string& parameters) {
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "runas", program.c_str(), parameters.c_str(), ".", SW_SHOWNORMAL));
    // ShellExecuteA reports success with a value above 32; anything else is turned into the
    // thread's last error code.
    return started > 32 ? 0 : GetLastError();
}

#else

bool IsAdministrator() { return geteuid() == 0; }

bool IsWow64Process32() { return false; }

std::string OwnProgramPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

uint32_t StartElevated(const std::string& program, const std::string& parameters) {
    // pkexec clears the environment; hand on what the new instance needs to
    // reach the same display, cards and registry files.
    std::vector<std::string> words{"pkexec", "env"};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "PELMOR_SIM_CARDS",
                             "PELMOR_REGISTRY_ROOT"})
        if (const char* value = std::getenv(name)) words.push_back(std::string(name) + "=" + value);
    words.push_back(program);
    words.push_back(parameters);
    std::vector<char*> argv;
    // The pointers stay valid because words is not changed again before the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    constexpr uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
    pid_t child = 0;
    // The child is not awaited, so a prompt declined inside pkexec is not reported; any spawn
    // failure returns code 2, which differs from 1223, so the caller closes the window.
    return posix_spawnp(&child, "pkexec", nullptr, nullptr, argv.data(), environ) == 0 ? 0
                                                                                        : ERROR_FILE_NOT_FOUND_CODE;
}

#endif
