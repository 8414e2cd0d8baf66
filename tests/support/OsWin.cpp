#include "support/Os.h"

#include "platform/WinSecurity.h"
#include "platform/WinText.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <vector>
#include <windows.h>
// after windows.h
#include <aclapi.h>

namespace testos {

// The DACL allows the user alone, besides the system itself. (Wine keeps no
// DACL of its own: it reports one made from the Unix permission bits, with
// SYSTEM always in it and never protected.)
bool ownerOnly(const std::string &path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(platform::win::fromUtf8(path).c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &sd) != ERROR_SUCCESS)
        return false;
    std::vector<BYTE> user = platform::win::currentUserSid();
    bool userIn = false, othersIn = !dacl || user.empty();
    for (DWORD i = 0; !othersIn && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace) ||
            static_cast<ACE_HEADER *>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        if (::EqualSid(sid, user.data()))
            userIn = true;
        else if (!::IsWellKnownSid(sid, WinLocalSystemSid))
            othersIn = true;
    }
    ::LocalFree(sd);
    return userIn && !othersIn;
}

// Adds "Everyone may read" to the file's own DACL.
void loosen(const std::string &path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring name = platform::win::fromUtf8(path);
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    wchar_t everyone[] = L"Everyone";
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_READ;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = everyone;
    PACL wider = nullptr;
    if (::SetEntriesInAclW(1, &access, dacl, &wider) == ERROR_SUCCESS) {
        ::SetNamedSecurityInfoW(const_cast<wchar_t *>(name.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, wider, nullptr);
        ::LocalFree(wider);
    }
    ::LocalFree(sd);
}

QProcessEnvironment programEnvironment(const QString &home) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QDir::toNativeSeparators(QDir(home).filePath("AppData")));
    return env;
}

QProcessEnvironment environmentWithoutDisplay(const QString &home) {
    return programEnvironment(home);
}

// Windows keeps Documents in the user's profile whatever the environment says.
QString documentsFolder(const QString &) {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

std::string homeFolder() {
    // Straight from the system, not through Qt: the program asks Qt.
    const wchar_t *profile = ::_wgetenv(L"USERPROFILE");
    if (!profile)
        return {};
    std::wstring wide(profile);
    for (wchar_t &c : wide)
        if (c == L'\\')
            c = L'/';
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string utf8(std::size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                          nullptr);
    return utf8;
}

QString headlessPlatform() {
    return QStringLiteral("minimal");
}

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(MIRVALE_BIN);
}

} // namespace testos
