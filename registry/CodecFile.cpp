#include "registry/CodecFile.h"

#include "registry/DeviceList.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace codecfile {
namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CTRL_Z = '\x1A';
constexpr char DLE = '\x10';

bool needsEscape(char c) {
    return c == CR || c == LF || c == CTRL_Z || c == DLE;
}

std::string systemError(int err) {
    return std::strerror(err);
}

std::string dirOf(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string &data) {
    const char *p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

} // namespace

std::string escapeLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (needsEscape(c)) {
            out.push_back(DLE);
            out.push_back(char(c + 0x40));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string unescapeLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == DLE && i + 1 < s.size()) {
            char orig = char(s[i + 1] - 0x40);
            if (needsEscape(orig)) {
                out.push_back(orig);
                ++i;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::vector<std::string> parse(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    bool pending = false; // bytes since the last line end
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == CTRL_Z)
            break;
        if (c == LF) {
            lines.push_back(unescapeLine(line));
            line.clear();
            pending = false;
        } else if (c == CR) {
            pending = true; // a CR alone is dropped; before LF it is the line end
        } else {
            line.push_back(c);
            pending = true;
        }
    }
    if (pending)
        lines.push_back(unescapeLine(line));
    return lines;
}

std::string serialize(const std::vector<std::string> &strings) {
    std::string out;
    std::size_t total = 0;
    for (const auto &s : strings)
        total += s.size() + 2;
    out.reserve(total);
    for (const auto &s : strings) {
        out += escapeLine(s);
        out += "\r\n";
    }
    return out;
}

LoadResult load(const std::string &path) {
    LoadResult r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return r;
        r.status = LoadResult::Failed;
        r.error = systemError(errno);
        return r;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.status = LoadResult::Failed;
            r.error = systemError(errno);
            ::close(fd);
            return r;
        }
        if (n == 0)
            break;
        data.append(buf, std::size_t(n));
    }
    ::close(fd);
    r.status = LoadResult::Loaded;
    r.strings = parse(data);
    while (r.strings.size() % kFieldsPerDevice != 0) {
        r.strings.emplace_back();
        ++r.paddedStrings;
    }
    return r;
}

SaveResult save(const std::string &path, const std::vector<std::string> &strings) {
    SaveResult r;
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {false, systemError(errno)};
    }
    ::fchmod(fd, 0600);
    bool ok = writeAll(fd, serialize(strings));
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return {false, systemError(err)};
    }
    // Make the rename itself durable.
    int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return r;
}

SaveResult moveAside(const std::string &path, const std::string &newPath) {
    if (::rename(path.c_str(), newPath.c_str()) != 0 && errno != ENOENT)
        return {false, systemError(errno)};
    return {};
}

SaveResult erase(const std::string &path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return {false, systemError(errno)};
    return {};
}

} // namespace codecfile
