#include "platform/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string systemError(int err) {
    return std::strerror(err);
}

// Closes a descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool makeDirectories(const std::string &dir, int &err) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/')
            continue;
        const std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

PrivateRead readPrivateFile(const std::string &path, std::size_t maxBytes) {
    PrivateRead r;
    // Non-blocking until it is known to be a regular file: a FIFO would wait.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) {
        if (errno == ENOENT)
            r.status = PrivateRead::Missing;
        else
            r.error = systemError(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        r.error = systemError(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = PrivateRead::NotAFile;
        return r;
    }
    ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.error = systemError(errno);
            return r;
        }
        if (n == 0)
            break;
        r.text.append(buf, std::size_t(n));
        if (r.text.size() > maxBytes) {
            r.text.clear();
            r.status = PrivateRead::TooLarge;
            return r;
        }
    }
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        (void)::fchmod(f.fd, S_IRUSR | S_IWUSR);
    r.status = PrivateRead::Read;
    return r;
}

// A private temporary file linked into place: link() never replaces, so a
// second copy of the program starting at the same moment keeps the first
// one's file.
PrivateCreate createPrivateFile(const std::string &path, const std::string &text) {
    PrivateCreate r;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        int err = 0;
        if (!makeDirectories(path.substr(0, slash), err)) {
            r.error = systemError(err);
            return r;
        }
    }
    std::string temp = path + ".XXXXXX";
    Fd f{::mkstemp(temp.data())}; // created 0600
    if (f.fd < 0) {
        r.error = systemError(errno);
        return r;
    }
    int err = 0;
    if (!writeAll(f.fd, text) || ::fsync(f.fd) != 0)
        err = errno;
    else if (::link(temp.c_str(), path.c_str()) != 0)
        err = errno;
    ::unlink(temp.c_str());
    if (err == EEXIST) {
        r.status = PrivateCreate::Exists;
        return r;
    }
    if (err != 0) {
        r.error = systemError(err);
        return r;
    }
    if (slash != std::string::npos) {
        Fd dir{::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY)};
        if (dir.fd >= 0)
            (void)::fsync(dir.fd);
    }
    r.status = PrivateCreate::Created;
    return r;
}

} // namespace platform
