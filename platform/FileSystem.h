#pragma once
// The file operations behind codec.dat's load, save and erase. Each one maps
// onto one or two calls of POSIX and of Win32, so the save's safety argument
// holds on both (PosixFileSystem.cpp, WinFileSystem.cpp).
// Paths are the program's byte strings; errors come back as the system's text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct FileStatus {
    // Exists: a file is already at the name a call must not replace.
    // NotAFile: the name is a FIFO, a device or the like: no file to read.
    enum Code { Ok, Missing, Exists, NotAFile, Failed } code = Ok;
    std::string error; // the system's text, unless Ok
    bool ok() const { return code == Ok; }
};

// A file open for writing. Every call reports whether it worked; after one
// failed the caller stops writing. Destroying it closes it without a report.
class OutputFile {
  public:
    virtual ~OutputFile() = default;
    // The file's name (for a new file, the unique name it was given).
    virtual const std::string &path() const = 0;
    // All the bytes at the current position, which moves past them.
    // POSIX write; Win32 WriteFile.
    virtual FileStatus write(std::string_view bytes) = 0;
    // At least `size` bytes long with their space allocated, so writes inside
    // them cannot run out of disk; on failure length and content are as before.
    // The position stays. POSIX posix_fallocate; Win32 SetFileInformationByHandle
    // (FileAllocationInfo), SetFilePointerEx and SetEndOfFile.
    virtual FileStatus reserve(std::uint64_t size) = 0;
    // Ends the file after `size` bytes; the position stays.
    // POSIX ftruncate; Win32 SetFilePointerEx and SetEndOfFile.
    virtual FileStatus truncate(std::uint64_t size) = 0;
    // Content and length are on the disk when it returns.
    // POSIX fsync; Win32 FlushFileBuffers.
    virtual FileStatus sync() = 0;
    // Closes the file, reporting a write error the system kept back until now.
    // POSIX close; Win32 CloseHandle.
    virtual FileStatus close() = 0;
    // For a file from createBeside that is to replace an existing one: false
    // when it could keep neither that file's owner nor its group, so it is
    // now the caller's and a group that shared the old one has lost it.
    virtual bool keptOwnerOrGroup() const = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The whole file into `bytes`; Missing when there is no such file. Only a
    // regular file (or a link to one) is read: anything else fails at once (a
    // folder as such, the rest NotAFile), as a FIFO would otherwise wait for a
    // writer.
    // POSIX open(O_NONBLOCK), fstat and read; Win32 CreateFileW(OPEN_EXISTING),
    // GetFileType and ReadFile.
    virtual FileStatus read(const std::string &path, std::string &bytes) = 0;
    // Where writing `path` lands: the final target of a symbolic link, else `path`.
    // POSIX realpath; Win32 GetFinalPathNameByHandleW.
    virtual std::string resolve(const std::string &path) = 0;
    // A new empty file with a unique name in the folder of `path`, to take its
    // place through replace(): with the permissions (and, where allowed, the
    // owner, else the group) of `path` when that exists, else for the owner
    // only. Null, with `status` saying why, when the folder does not allow a
    // new file. POSIX mkstemp/fchmod/fchown; Win32 CreateFileW(CREATE_NEW).
    virtual std::unique_ptr<OutputFile> createBeside(const std::string &path,
                                                     FileStatus &status) = 0;
    // The existing file `path` for writing from its start, its length,
    // permissions and owner unchanged; never creates one (Missing then).
    // POSIX open(O_WRONLY); Win32 CreateFileW(GENERIC_WRITE, OPEN_EXISTING).
    virtual std::unique_ptr<OutputFile> openExisting(const std::string &path,
                                                     FileStatus &status) = 0;
    // Puts `from` in the place of `to` in one step, replacing a file there; the
    // change is on the disk when it returns. Missing when `from` does not exist.
    // POSIX rename and fsync of the folder;
    // Win32 MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
    virtual FileStatus replace(const std::string &from, const std::string &to) = 0;
    // Puts `from` at `to` only where nothing is there (Exists then, and both
    // stay as they were); on the disk when it returns.
    // POSIX renameat2(RENAME_NOREPLACE), or link and unlink where the file
    // system lacks it, and fsync of the folder;
    // Win32 MoveFileExW(MOVEFILE_WRITE_THROUGH) without REPLACE_EXISTING.
    virtual FileStatus moveNew(const std::string &from, const std::string &to) = 0;
    // Deletes the file `path` (a link itself, not its target); Missing when
    // there was none. POSIX unlink; Win32 DeleteFileW.
    virtual FileStatus remove(const std::string &path) = 0;
};

// The system's own: PosixFileSystem.cpp or WinFileSystem.cpp, whichever the
// build takes, defines it.
class SystemFileSystem final : public FileSystem {
  public:
    FileStatus read(const std::string &path, std::string &bytes) override;
    std::string resolve(const std::string &path) override;
    std::unique_ptr<OutputFile> createBeside(const std::string &path, FileStatus &status) override;
    std::unique_ptr<OutputFile> openExisting(const std::string &path, FileStatus &status) override;
    FileStatus replace(const std::string &from, const std::string &to) override;
    FileStatus moveNew(const std::string &from, const std::string &to) override;
    FileStatus remove(const std::string &path) override;
};

FileSystem &systemFileSystem();

// The one in use: a test's, if it put one in place, else the system's.
FileSystem &fileSystem();

// Puts another file system in place (tests); null goes back to the system's.
// Returns the one it replaced.
FileSystem *setFileSystem(FileSystem *fileSystem);

} // namespace platform
