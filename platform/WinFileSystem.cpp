#include "platform/FileSystem.h"

#include "platform/Memory.h"
#include "platform/WinSecurity.h"
#include "platform/WinText.h"

#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <cwchar>
#include <iterator>
#include <windows.h>
// after windows.h
#include <aclapi.h>

namespace platform {

namespace {

FileStatus failed(DWORD err) {
    const FileStatus::Code code =
        err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? FileStatus::Missing
        : err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS  ? FileStatus::Exists
                                                                   : FileStatus::Failed;
    return {code, win::errorTextUtf8(err)};
}

FileStatus lastError() {
    return failed(::GetLastError());
}

std::wstring wide(const std::string &path) {
    return win::fromUtf8(path);
}

// Closes a handle on every path out.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

bool setPosition(HANDLE file, std::uint64_t at) {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(at);
    return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

bool position(HANDLE file, std::uint64_t &at) {
    LARGE_INTEGER zero{}, now{};
    if (!::SetFilePointerEx(file, zero, &now, FILE_CURRENT))
        return false;
    at = std::uint64_t(now.QuadPart);
    return true;
}

// The file ends after `size` bytes; the position is where it was.
bool setLength(HANDLE file, std::uint64_t size) {
    std::uint64_t at = 0;
    if (!position(file, at) || !setPosition(file, size) || !::SetEndOfFile(file))
        return false;
    return setPosition(file, at);
}

class WinOutputFile final : public OutputFile {
  public:
    WinOutputFile(HANDLE file, std::string path) : m_file(file), m_path(std::move(path)) {}
    ~WinOutputFile() override {
        if (m_file != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_file);
    }
    WinOutputFile(const WinOutputFile &) = delete;
    WinOutputFile &operator=(const WinOutputFile &) = delete;

    const std::string &path() const override { return m_path; }

    FileStatus write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
            if (!::WriteFile(m_file, bytes.data(), chunk, &written, nullptr))
                return lastError();
            if (written == 0)
                return failed(ERROR_WRITE_FAULT);
            bytes.remove_prefix(written);
        }
        return {};
    }

    FileStatus reserve(std::uint64_t size) override {
        LARGE_INTEGER length{};
        if (!::GetFileSizeEx(m_file, &length))
            return lastError();
        const auto before = std::uint64_t(length.QuadPart);
        if (before >= size)
            return {};
        // Space first, then the length: the new bytes are on the disk's books,
        // so later writes inside them cannot meet a full disk. Extending a
        // file that is not sparse allocates its clusters too, so where the
        // allocation call is missing (wine) the length alone does it.
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = LONGLONG(size);
        if ((!::SetFileInformationByHandle(m_file, FileAllocationInfo, &allocation,
                                           sizeof allocation) &&
             ::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) ||
            !setLength(m_file, size)) {
            const FileStatus why = lastError();
            setLength(m_file, before);
            return why;
        }
        return {};
    }

    FileStatus truncate(std::uint64_t size) override {
        if (!setLength(m_file, size))
            return lastError();
        return {};
    }

    FileStatus sync() override {
        if (!::FlushFileBuffers(m_file))
            return lastError();
        return {};
    }

    FileStatus close() override {
        const HANDLE file = m_file;
        m_file = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(file))
            return lastError();
        return {};
    }

    // The owner stays the creator's, as with any new file; sharing is the
    // DACL's, which is copied.
    bool keptOwnerOrGroup() const override { return true; }

  private:
    HANDLE m_file;
    std::string m_path;
};

// Gives the new file the DACL of the one it will replace, as a file shared
// with others stays shared. Best effort, like chmod on POSIX.
void copyDacl(const std::wstring &from, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    ::SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(sd);
}

} // namespace

FileStatus SystemFileSystem::read(const std::string &path, std::string &bytes) {
    bytes.clear();
    Handle f;
    f.h = ::CreateFileW(wide(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f.h == INVALID_HANDLE_VALUE)
        return lastError();
    // A disk file only: not a pipe, console or other device by that name.
    if (::GetFileType(f.h) != FILE_TYPE_DISK) {
        FileStatus why = failed(ERROR_INVALID_PARAMETER);
        why.code = FileStatus::NotAFile;
        return why;
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(f.h, &size) && size.QuadPart > 0) {
        bytes.reserve(std::size_t(size.QuadPart) + 1);
        adviseLargeBuffer(bytes.data(), bytes.capacity());
    }
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr))
            return lastError();
        if (n == 0)
            break;
        bytes.append(buf, n);
    }
    return {};
}

// Through a symbolic link (or junction) to the file it names; anything else,
// and a file not there yet, as given.
std::string SystemFileSystem::resolve(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    Handle f;
    f.h =
        ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f.h == INVALID_HANDLE_VALUE)
        return path;
    wchar_t buffer[32768];
    const DWORD n =
        ::GetFinalPathNameByHandleW(f.h, buffer, DWORD(std::size(buffer)), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= std::size(buffer))
        return path;
    std::wstring target(buffer, n);
    // "\\?\C:\..." and "\\?\UNC\server\..." back to the forms the program uses.
    if (target.starts_with(L"\\\\?\\UNC\\"))
        target = L"\\\\" + target.substr(8);
    else if (target.starts_with(L"\\\\?\\"))
        target = target.substr(4);
    return QString::fromStdWString(target).toStdString();
}

std::unique_ptr<OutputFile> SystemFileSystem::createBeside(const std::string &path,
                                                           FileStatus &status) {
    const std::wstring original = wide(path);
    const DWORD attributes = ::GetFileAttributesW(original.c_str());
    const bool exists =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    win::OwnerOnly ownerOnly(false);
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L".%06x",
                      unsigned(QRandomGenerator::system()->bounded(1u << 24)));
        const std::wstring name = original + suffix;
        const HANDLE file =
            ::CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, 0,
                          exists || !ownerOnly.ok() ? nullptr : ownerOnly.attributes(), CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            status = lastError();
            // ERROR_PATH_NOT_FOUND here means the folder is missing, not the new file.
            status.code = FileStatus::Failed;
            return nullptr;
        }
        if (exists)
            copyDacl(original, file);
        status = {};
        return std::make_unique<WinOutputFile>(file, QString::fromStdWString(name).toStdString());
    }
    status = failed(ERROR_FILE_EXISTS);
    status.code = FileStatus::Failed;
    return nullptr;
}

std::unique_ptr<OutputFile> SystemFileSystem::openExisting(const std::string &path,
                                                           FileStatus &status) {
    const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        status = lastError();
        return nullptr;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        status = failed(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    status = {};
    return std::make_unique<WinOutputFile>(file, path);
}

// One step, replacing what is there, on the disk when it returns.
FileStatus SystemFileSystem::replace(const std::string &from, const std::string &to) {
    if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError();
    return {};
}

// Without REPLACE_EXISTING the move fails where a file is there already.
FileStatus SystemFileSystem::moveNew(const std::string &from, const std::string &to) {
    if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return lastError();
    return {};
}

FileStatus SystemFileSystem::remove(const std::string &path) {
    if (!::DeleteFileW(wide(path).c_str()))
        return lastError();
    return {};
}

FileSystem &systemFileSystem() {
    static SystemFileSystem system;
    return system;
}

} // namespace platform
