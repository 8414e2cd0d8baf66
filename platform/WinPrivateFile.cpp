#include "platform/PrivateFile.h"

#include "platform/WinSecurity.h"
#include "platform/WinText.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <windows.h>
// after windows.h
#include <aclapi.h>

namespace platform {

using win::OwnerOnly;

namespace {

// Closes a handle on every path out.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

// True when the DACL lets anyone in but `user` and the system itself (which
// reads every file anyway). No DACL at all lets everyone in.
bool othersAllowed(PACL dacl, PSID user) {
    if (!dacl)
        return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            return true;
        const auto *header = static_cast<const ACE_HEADER *>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        if (!::EqualSid(sid, user) && !::IsWellKnownSid(sid, WinLocalSystemSid))
            return true;
    }
    return false;
}

// A file of ours that others were allowed into goes back to its owner.
void tightenIfLoosened(HANDLE file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    OwnerOnly mine(false);
    if (mine.ok() && owner && ::EqualSid(owner, mine.sid()) && othersAllowed(dacl, mine.sid()))
        ::SetSecurityInfo(file, SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, mine.acl(), nullptr);
    ::LocalFree(sd);
}

bool isFolder(const std::wstring &path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the folders missing on the way to `dir`; only those get our DACL.
DWORD makeFolders(const std::wstring &dir) {
    OwnerOnly security(true);
    if (!security.ok())
        return ::GetLastError() ? ::GetLastError() : ERROR_ACCESS_DENIED;
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != L'\\' && dir[i] != L'/')
            continue;
        const std::wstring part = dir.substr(0, i);
        // A drive ("C:"), or a network path's server and share, is no folder to make.
        const bool network = part.starts_with(L"\\\\") || part.starts_with(L"//");
        if (part.back() == L':' ||
            (network && part.find_first_of(L"\\/", 2) == std::wstring::npos) || isFolder(part))
            continue;
        if (!::CreateDirectoryW(part.c_str(), security.attributes()) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

bool writeAll(HANDLE file, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

PrivateRead readPrivateFile(const std::string &path, std::size_t maxBytes) {
    PrivateRead r;
    const std::wstring wide = win::fromUtf8(path);
    if (isFolder(wide)) {
        r.status = PrivateRead::NotAFile;
        return r;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle f;
    f.h = ::CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL | WRITE_DAC, share, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool mayTighten = f.h != INVALID_HANDLE_VALUE;
    if (!mayTighten) // not ours to change: read it all the same
        f.h = ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            r.status = PrivateRead::Missing;
        else
            r.error = win::errorText(err);
        return r;
    }
    if (::GetFileType(f.h) != FILE_TYPE_DISK) {
        r.status = PrivateRead::NotAFile;
        return r;
    }
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr)) {
            r.error = win::errorText(::GetLastError());
            return r;
        }
        if (n == 0)
            break;
        r.text.append(buf, n);
        if (r.text.size() > maxBytes) {
            r.text.clear();
            r.status = PrivateRead::TooLarge;
            return r;
        }
    }
    if (mayTighten)
        tightenIfLoosened(f.h);
    r.status = PrivateRead::Read;
    return r;
}

// Written to a private temporary file and moved into place without
// replacing: a second copy of the program starting at the same moment keeps
// the first one's file.
PrivateCreate createPrivateFile(const std::string &path, const std::string &text) {
    PrivateCreate r;
    const std::wstring wide = win::fromUtf8(path);
    const auto sep = wide.find_last_of(L"\\/");
    if (sep != std::wstring::npos && sep > 0) {
        if (const DWORD err = makeFolders(wide.substr(0, sep)); err != ERROR_SUCCESS) {
            r.error = win::errorText(err);
            return r;
        }
    }
    OwnerOnly security(false);
    if (!security.ok()) {
        r.error = win::errorText(::GetLastError());
        return r;
    }
    std::wstring temp;
    Handle f;
    for (int attempt = 0; attempt < 16 && f.h == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L".%08x", unsigned(QRandomGenerator::system()->generate()));
        temp = wide + suffix;
        f.h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (f.h == INVALID_HANDLE_VALUE) {
        r.error = win::errorText(::GetLastError());
        return r;
    }
    DWORD err = ERROR_SUCCESS;
    if (!writeAll(f.h, text) || !::FlushFileBuffers(f.h))
        err = ::GetLastError();
    ::CloseHandle(f.h);
    f.h = INVALID_HANDLE_VALUE;
    if (err == ERROR_SUCCESS && !::MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH))
        err = ::GetLastError();
    if (err != ERROR_SUCCESS)
        ::DeleteFileW(temp.c_str());
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        r.status = PrivateCreate::Exists;
        return r;
    }
    if (err != ERROR_SUCCESS) {
        r.error = win::errorText(err);
        return r;
    }
    r.status = PrivateCreate::Created;
    return r;
}

} // namespace platform
