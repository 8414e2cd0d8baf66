#include "platform/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

class PosixFileLock final : public FileLock {
  public:
    explicit PosixFileLock(int fd) : m_fd(fd) {}
    ~PosixFileLock() override { ::close(m_fd); } // closing releases the lock

  private:
    int m_fd;
};

std::string readHolder(int fd) {
    char buffer[256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    std::string s(buffer, n > 0 ? std::size_t(n) : 0);
    if (const auto end = s.find('\n'); end != std::string::npos)
        s.resize(end);
    return s;
}

} // namespace

LockAttempt tryLockFile(const std::string &path, const std::string &holder) {
    LockAttempt a;
    // Never follows a link another user left in a shared folder; never blocks on a FIFO.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    int why = errno;
    if (fd < 0 && (why == EACCES || why == EROFS || why == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        // No file to fall back on: the reason is that none could be made.
        if (fd < 0 && errno != ENOENT)
            why = errno;
    }
    if (fd < 0) {
        a.error = std::strerror(why);
        return a;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        a.error = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        return a;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            a.outcome = LockAttempt::Busy;
            a.holder = readHolder(fd);
        } else {
            a.error = std::strerror(errno);
        }
        ::close(fd);
        return a;
    }
    // Who holds it, for the message another process shows (best effort: a
    // lock file we may only read still locks).
    if (::ftruncate(fd, 0) == 0) {
        const std::string line = holder + "\n";
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
    }
    a.outcome = LockAttempt::Acquired;
    a.lock = std::make_unique<PosixFileLock>(fd);
    return a;
}

} // namespace platform
