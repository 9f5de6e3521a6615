#include "UACBridge.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <shellapi.h>
#  include <shlwapi.h>
#else
#  include <unistd.h>
#  include <QProcess>
#  include <QProcessEnvironment>
#  include <QStringList>
#endif

#if defined(_WIN32)

bool IsAdministrator() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    const bool asked = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
    FreeSid(administrators);
    return asked && member;
}

bool IsWow64Process32() {
    constexpr DWORD OS_WOW6432 = 30;
    return IsOS(OS_WOW6432) != FALSE;
}

uint32_t StartElevated(const QString& program, const QString& parameters) {
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"runas", reinterpret_cast<LPCWSTR>(program.utf16()),
                      reinterpret_cast<LPCWSTR>(parameters.utf16()), L".", SW_SHOWNORMAL));
    return started > 32 ? 0 : GetLastError();
}

#else

bool IsAdministrator() { return geteuid() == 0; }

bool IsWow64Process32() { return false; }

uint32_t StartElevated(const QString& program, const QString& parameters) {
    // pkexec clears the environment; hand on what the new instance needs to
    // reach the same display, cards and registry files.
    QStringList arguments{QStringLiteral("env")};
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "PELMOR_SIM_CARDS",
                             "PELMOR_REGISTRY_ROOT"}) {
        const QString key = QString::fromLatin1(name);
        if (environment.contains(key)) arguments << key + "=" + environment.value(key);
    }
    arguments << program << parameters;
    constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
    return QProcess::startDetached(QStringLiteral("pkexec"), arguments, QStringLiteral(".")) ? 0
                                                                                             : ERROR_FILE_NOT_FOUND;
}

#endif
