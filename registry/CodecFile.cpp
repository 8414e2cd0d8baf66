#include "registry/CodecFile.h"

#include "platform/Memory.h"
#include "registry/DeviceList.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

bool needsEscapedLine(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x1A && (c == 0x0D || c == 0x0A || c == 0x1A))
            return true;
    return false;
}

std::string escapeLine(std::string_view s) {
    if (!needsEscapedLine(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    out.push_back(CR);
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

std::string unescapeLine(std::string_view raw) {
    if (raw.find(CR) == std::string_view::npos)
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    // A plain line: every CR is dropped, nothing else changes.
    if (raw[0] != CR) {
        for (char c : raw)
            if (c != CR)
                out.push_back(c);
        return out;
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == CR)
            continue;
        if (c == DLE && i + 1 < raw.size()) {
            const char orig = char(raw[i + 1] - 0x40);
            if (needsEscape(orig)) {
                out.push_back(orig);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> parse(std::string_view bytes) {
    std::vector<std::string> lines;
    const std::size_t end = std::min(bytes.find(CTRL_Z), bytes.size());
    lines.reserve(std::size_t(std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(end), LF)) +
                  1);
    platform::adviseLargeBuffer(lines.data(), lines.capacity() * sizeof(std::string));
    const char *base = bytes.data();
    std::size_t start = 0;
    while (start < end) {
        const void *hit = std::memchr(base + start, LF, end - start);
        const std::size_t stop = hit ? std::size_t(static_cast<const char *>(hit) - base) : end;
        std::string_view raw(base + start, stop - start);
        if (hit && !raw.empty() && raw.back() == CR)
            raw.remove_suffix(1);
        if (std::memchr(raw.data(), CR, raw.size()) == nullptr)
            lines.emplace_back(raw);
        else
            lines.push_back(unescapeLine(raw));
        if (!hit)
            break;
        start = stop + 1;
    }
    return lines;
}

std::string serialize(const std::vector<std::string> &strings) {
    std::string out;
    std::size_t total = 0;
    for (const auto &s : strings)
        total += s.size() + 2;
    out.reserve(total);
    for (const auto &s : strings) {
        if (needsEscapedLine(s))
            out += escapeLine(s);
        else
            out += s;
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
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        data.reserve(std::size_t(st.st_size) + 1);
        platform::adviseLargeBuffer(data.data(), data.capacity());
    }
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
    // Write through a symbolic link to its target, so the link survives.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            target = resolved;
    }
    const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    std::string tmp = target + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return {false, systemError(errno)};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (existed) {
        // Best effort: a file shared with a group stays shared.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, 0600);
    }
    // Out in blocks: a large list never needs a second copy in memory.
    bool ok = true;
    {
        std::string block;
        block.reserve(1 << 16);
        for (const auto &str : strings) {
            if (needsEscapedLine(str))
                block += escapeLine(str);
            else
                block += str;
            block += "\r\n";
            if (block.size() >= (1 << 16)) {
                if (!(ok = writeAll(fd, block)))
                    break;
                block.clear();
            }
        }
        if (ok)
            ok = writeAll(fd, block);
    }
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return {false, systemError(err)};
    }
    // Make the rename itself durable.
    int dfd = ::open(dirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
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
