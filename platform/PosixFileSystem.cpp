#include "platform/FileSystem.h"

#include "platform/Memory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileStatus failed(int err) {
    const FileStatus::Code code = err == ENOENT   ? FileStatus::Missing
                                  : err == EEXIST ? FileStatus::Exists
                                                  : FileStatus::Failed;
    return {code, std::strerror(err)};
}

// What reading or writing a name that is not a regular file reports.
FileStatus notARegularFile(mode_t mode) {
    return failed(S_ISDIR(mode) ? EISDIR : EINVAL);
}

FileStatus fromErrno() {
    return failed(errno);
}

std::string folderOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or an unlink is durable only once its folder is synced. Best
// effort: some file systems refuse to sync a folder, and the change is made.
void syncFolderOf(const std::string &path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

class PosixOutputFile final : public OutputFile {
  public:
    PosixOutputFile(int fd, std::string path, bool keptOwnerOrGroup = true)
        : m_fd(fd), m_path(std::move(path)), m_keptOwnerOrGroup(keptOwnerOrGroup) {}
    ~PosixOutputFile() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PosixOutputFile(const PosixOutputFile &) = delete;
    PosixOutputFile &operator=(const PosixOutputFile &) = delete;

    const std::string &path() const override { return m_path; }

    FileStatus write(std::string_view bytes) override {
        const char *p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fromErrno();
            }
            p += n;
            left -= std::size_t(n);
        }
        return {};
    }

    FileStatus reserve(std::uint64_t size) override {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return fromErrno();
        if (std::uint64_t(st.st_size) >= size)
            return {};
        // Only the growth: where the file system cannot allocate ahead, the C
        // library writes the new blocks itself and would have to read the old
        // ones (which this write-only descriptor cannot). A failure may still
        // leave the file longer.
        const int err =
            ::posix_fallocate(m_fd, st.st_size, off_t(size - std::uint64_t(st.st_size)));
        if (err == 0)
            return {};
        if (::ftruncate(m_fd, st.st_size) != 0) {
        }
        return failed(err);
    }

    FileStatus truncate(std::uint64_t size) override {
        if (::ftruncate(m_fd, off_t(size)) != 0)
            return fromErrno();
        return {};
    }

    FileStatus sync() override {
        if (::fsync(m_fd) != 0)
            return fromErrno();
        return {};
    }

    FileStatus close() override {
        const int fd = m_fd;
        m_fd = -1;
        // Linux releases the descriptor even when close reports EINTR.
        if (::close(fd) != 0 && errno != EINTR)
            return fromErrno();
        return {};
    }

    bool keptOwnerOrGroup() const override { return m_keptOwnerOrGroup; }

  private:
    int m_fd;
    std::string m_path;
    bool m_keptOwnerOrGroup;
};

} // namespace

FileStatus SystemFileSystem::read(const std::string &path, std::string &bytes) {
    bytes.clear();
    // Non-blocking, so that a FIFO in the file's place is refused instead of
    // waited on; never a terminal that would become ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fromErrno();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const FileStatus why = fromErrno();
        ::close(fd);
        return why;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A folder has words of its own; a FIFO or a device has none.
        FileStatus why = notARegularFile(st.st_mode);
        if (!S_ISDIR(st.st_mode))
            why.code = FileStatus::NotAFile;
        return why;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (st.st_size > 0) {
        bytes.reserve(std::size_t(st.st_size) + 1);
        adviseLargeBuffer(bytes.data(), bytes.capacity());
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const FileStatus why = fromErrno();
            ::close(fd);
            return why;
        }
        if (n == 0)
            break;
        bytes.append(buf, std::size_t(n));
    }
    ::close(fd);
    return {};
}

std::string SystemFileSystem::resolve(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return path;
}

std::unique_ptr<OutputFile> SystemFileSystem::createBeside(const std::string &path,
                                                           FileStatus &status) {
    std::string name = path + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        status = fromErrno();
        // ENOENT here means the folder is missing, not the new file.
        status.code = FileStatus::Failed;
        return nullptr;
    }
    struct stat st {};
    bool kept = true;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A file shared with a group stays shared: only root may give a file
        // away, but a member of the group may give it the group.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
            struct stat made {};
            kept =
                ::fstat(fd, &made) == 0 && (made.st_uid == st.st_uid || made.st_gid == st.st_gid);
        }
        // After the owner: a change of owner clears the set-id bits.
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, 0600);
    }
    status = {};
    return std::make_unique<PosixOutputFile>(fd, std::move(name), kept);
}

std::unique_ptr<OutputFile> SystemFileSystem::openExisting(const std::string &path,
                                                           FileStatus &status) {
    // Non-blocking, so that a FIFO in the file's place fails instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        status = fromErrno();
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = notARegularFile(st.st_mode);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    status = {};
    return std::make_unique<PosixOutputFile>(fd, path);
}

FileStatus SystemFileSystem::replace(const std::string &from, const std::string &to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fromErrno();
    syncFolderOf(to);
    return {};
}

FileStatus SystemFileSystem::moveNew(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return fromErrno();
        // A file system without the flag: a link never replaces either.
        if (::link(from.c_str(), to.c_str()) != 0)
            return fromErrno();
        ::unlink(from.c_str());
    }
    syncFolderOf(to);
    return {};
}

FileStatus SystemFileSystem::remove(const std::string &path) {
    if (::unlink(path.c_str()) != 0)
        return fromErrno();
    syncFolderOf(path);
    return {};
}

FileSystem &systemFileSystem() {
    static SystemFileSystem system;
    return system;
}

} // namespace platform
