#include "registry/CodecFile.h"

#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "registry/DeviceList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace codecfile {
namespace {

using platform::FileStatus;

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CTRL_Z = '\x1A';
constexpr char DLE = '\x10';

// The one rule of the format. A byte that would end or cut the line when read
// back makes its string an escaped line ...
bool breaksLine(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x1A && (c == CR || c == LF || c == CTRL_Z);
}

// ... and inside an escaped line those bytes, and the escape byte itself, are
// written as DLE and the byte + 0x40.
bool escapedInLine(char c) {
    return breaksLine(c) || c == DLE;
}

bool needsEscapedLine(std::string_view s) {
    // Every byte that breaks a line is below 0x1B, which almost no string
    // holds: eight bytes at a time look for one, the exact test only after.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    std::size_t i = 0;
    bool low = false;
    for (; i + 8 <= s.size() && !low; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        low = ((x - kOnes * 0x1B) & ~x & kHighs) != 0; // some byte below 0x1B
    }
    for (; i < s.size() && !low; ++i)
        low = static_cast<unsigned char>(s[i]) <= 0x1A;
    return low && std::any_of(s.begin(), s.end(), breaksLine);
}

std::size_t lineSize(std::string_view s) {
    if (!needsEscapedLine(s))
        return s.size() + 2;
    return 1 + s.size() + std::size_t(std::count_if(s.begin(), s.end(), escapedInLine)) + 2;
}

std::uint64_t listSize(const std::vector<std::string> &strings) {
    std::uint64_t total = 0;
    for (const auto &s : strings)
        total += lineSize(s);
    return total;
}

// Lines built into one buffer: a plain line is its bytes and CR LF, copied
// straight in; only an escaped one goes byte by byte.
class LineBuffer {
  public:
    void add(std::string_view s) {
        if (needsEscapedLine(s)) {
            std::string escaped;
            appendLine(escaped, s);
            put(escaped);
            return;
        }
        char *d = room(s.size() + 2);
        std::memcpy(d, s.data(), s.size());
        d[s.size()] = CR;
        d[s.size() + 1] = LF;
    }
    std::string_view view() const { return {m_buffer.data(), m_used}; }
    std::size_t size() const { return m_used; }
    void clear() { m_used = 0; }
    std::string take() {
        m_buffer.resize(m_used);
        m_used = 0;
        return std::move(m_buffer);
    }
    void reserve(std::size_t n) { m_buffer.resize(std::max(m_buffer.size(), n)); }

  private:
    char *room(std::size_t n) {
        if (m_buffer.size() - m_used < n)
            m_buffer.resize(std::max(2 * m_buffer.size(), m_used + n));
        char *at = m_buffer.data() + m_used;
        m_used += n;
        return at;
    }
    void put(std::string_view bytes) {
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    }

    std::string m_buffer; // its size is the room; m_used the part written
    std::size_t m_used = 0;
};

// Out in blocks: a large list never needs a second copy in memory.
FileStatus writeList(platform::OutputFile &file, const std::vector<std::string> &strings) {
    constexpr std::size_t kBlock = 1 << 16;
    LineBuffer block;
    block.reserve(2 * kBlock);
    for (const auto &s : strings) {
        block.add(s);
        if (block.size() >= kBlock) {
            if (FileStatus st = file.write(block.view()); !st.ok())
                return st;
            block.clear();
        }
    }
    return file.write(block.view());
}

struct Replaced {
    FileStatus status;
    bool created = false; // the folder took a new file (so the fault lies elsewhere)
};

// A complete new file beside `target`, synced, then put in its place.
Replaced replaceWhole(platform::FileSystem &fs, const std::string &target,
                      const std::vector<std::string> &strings) {
    Replaced r;
    std::unique_ptr<platform::OutputFile> file = fs.createBeside(target, r.status);
    if (!file)
        return r;
    r.created = true;
    const std::string temporary = file->path();
    r.status = writeList(*file, strings);
    if (r.status.ok())
        r.status = file->sync();
    FileStatus closed = file->close();
    if (r.status.ok())
        r.status = closed;
    if (r.status.ok())
        r.status = fs.replace(temporary, target);
    if (!r.status.ok())
        fs.remove(temporary);
    return r;
}

// Rewrites the existing `target` where it stands. Growing first, so a full disk
// is found before any old byte is overwritten; writing over the old bytes and
// cutting the rest keeps the file's identity (owner, permissions, links).
FileStatus rewriteInPlace(platform::FileSystem &fs, const std::string &target,
                          const std::vector<std::string> &strings) {
    FileStatus st;
    std::unique_ptr<platform::OutputFile> file = fs.openExisting(target, st);
    if (!file)
        return st;
    const std::uint64_t size = listSize(strings);
    st = file->reserve(size);
    if (st.ok())
        st = writeList(*file, strings);
    if (st.ok())
        st = file->truncate(size);
    if (st.ok())
        st = file->sync();
    FileStatus closed = file->close();
    return st.ok() ? closed : st;
}

SaveResult failure(const std::string &path, const FileStatus &st) {
    SaveResult r;
    r.ok = false;
    r.error = st.error;
    r.failedPath = path;
    return r;
}

} // namespace

void appendLine(std::string &out, std::string_view s) {
    if (!needsEscapedLine(s)) {
        out += s;
    } else {
        out.push_back(CR);
        for (char c : s) {
            if (escapedInLine(c)) {
                out.push_back(DLE);
                out.push_back(char(c + 0x40));
            } else {
                out.push_back(c);
            }
        }
    }
    out.append("\r\n", 2);
}

std::string escapeLine(std::string_view s) {
    std::string out;
    out.reserve(lineSize(s));
    appendLine(out, s);
    out.resize(out.size() - 2);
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
            if (escapedInLine(orig)) {
                out.push_back(orig);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// The strings of a file's bytes in order, by the format's line rules, each
// handed to `each` as a view that lasts until the next one.
template <class Each> void eachString(std::string_view bytes, std::size_t end, Each &&each) {
    const char *base = bytes.data();
    std::size_t start = 0;
    while (start < end) {
        const void *hit = std::memchr(base + start, LF, end - start);
        const std::size_t stop = hit ? std::size_t(static_cast<const char *>(hit) - base) : end;
        std::string_view raw(base + start, stop - start);
        if (hit && !raw.empty() && raw.back() == CR)
            raw.remove_suffix(1);
        if (std::memchr(raw.data(), CR, raw.size()) == nullptr) {
            each(raw);
        } else {
            const std::string s = unescapeLine(raw);
            each(std::string_view(s));
        }
        if (!hit)
            break;
        start = stop + 1;
    }
}

std::size_t endOfText(std::string_view bytes) {
    return std::min(bytes.find(CTRL_Z), bytes.size());
}

} // namespace

std::vector<std::string> parse(std::string_view bytes) {
    std::vector<std::string> lines;
    const std::size_t end = endOfText(bytes);
    lines.reserve(std::size_t(std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(end), LF)) +
                  1);
    platform::adviseLargeBuffer(lines.data(), lines.capacity() * sizeof(std::string));
    eachString(bytes, end, [&lines](std::string_view s) { lines.emplace_back(s); });
    return lines;
}

void forEachString(std::string_view bytes, const std::function<void(std::string_view)> &each) {
    eachString(bytes, endOfText(bytes), each);
}

std::string serialize(const std::vector<std::string> &strings) {
    LineBuffer out;
    std::size_t plain = 0; // escapes are rare: room for them comes as needed
    for (const auto &s : strings)
        plain += s.size() + 2;
    out.reserve(plain);
    for (const auto &s : strings)
        out.add(s);
    return out.take();
}

LoadResult load(const std::string &path) {
    LoadResult r;
    std::string data;
    const FileStatus st = platform::fileSystem().read(path, data);
    if (st.code == FileStatus::Missing)
        return r;
    if (!st.ok()) {
        r.status = LoadResult::Failed;
        r.error = st.error;
        return r;
    }
    r.status = LoadResult::Loaded;
    r.strings = parse(data);
    while (r.strings.size() % kFieldsPerDevice != 0) {
        r.strings.emplace_back();
        ++r.paddedStrings;
    }
    return r;
}

std::string rescuePath(const std::string &absolutePath, const std::string &folder) {
    // FNV-1a: stable across runs and builds, unlike std::hash.
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : absolutePath) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = std::string(kFileName) + ".";
    for (int shift = 60; shift >= 0; shift -= 4)
        name.push_back(digits[(h >> shift) & 0xF]);
    name += ".unsaved";
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

SaveResult save(const std::string &path, const std::vector<std::string> &strings,
                const std::string &rescue) {
    platform::FileSystem &fs = platform::fileSystem();
    // Write through a symbolic link to its target, so the link survives.
    const std::string target = fs.resolve(path);
    const Replaced whole = replaceWhole(fs, target, strings);
    if (whole.status.ok()) {
        if (!rescue.empty())
            fs.remove(rescue);
        return {};
    }
    SaveResult r = failure(path, whole.status);
    if (rescue.empty())
        return r;

    // The list is safe in the rescue copy before the file is touched, so no
    // failure and no kill can lose it.
    const Replaced copy = replaceWhole(fs, rescue, strings);
    if (!copy.status.ok()) {
        r.rescueError = copy.status.error;
        return r;
    }
    r.rescued = true;
    if (whole.created)
        return r; // the folder is not the problem: writing in place would not help

    const FileStatus inPlace = rewriteInPlace(fs, target, strings);
    if (inPlace.code == FileStatus::Missing)
        return r; // no file to rewrite; the folder's refusal is the reason
    if (!inPlace.ok()) {
        r.error = inPlace.error;
        return r;
    }
    fs.remove(rescue); // a copy left behind equals the file: the next start drops it
    return {};
}

SaveResult moveAside(const std::string &path, const std::string &newPath) {
    const FileStatus st = platform::fileSystem().replace(path, newPath);
    if (!st.ok() && st.code != FileStatus::Missing)
        return failure(path, st);
    return {};
}

SaveResult erase(const std::string &path, const std::string &rescue) {
    platform::FileSystem &fs = platform::fileSystem();
    const FileStatus removed = fs.remove(path);
    if (!removed.ok() && removed.code != FileStatus::Missing) {
        // A folder that keeps its files may still let us empty this one.
        FileStatus st;
        std::unique_ptr<platform::OutputFile> file = fs.openExisting(path, st);
        if (file) {
            st = file->truncate(0);
            if (st.ok())
                st = file->sync();
            FileStatus closed = file->close();
            if (st.ok())
                st = closed;
        }
        if (!st.ok())
            return failure(path, removed);
    }
    if (!rescue.empty()) {
        const FileStatus st = fs.remove(rescue);
        if (!st.ok() && st.code != FileStatus::Missing)
            return failure(rescue, st);
    }
    return {};
}

StartLoad loadAtStart(const std::string &path, const std::string &rescue) {
    StartLoad s;
    s.file = load(path);
    if (rescue.empty())
        return s;
    s.rescue = load(rescue);
    if (s.rescue.status == LoadResult::Failed) {
        moveAside(rescue, rescue + ".unreadable");
    } else if (s.rescue.status == LoadResult::Loaded) {
        if (s.file.status == LoadResult::Loaded && s.file.strings == s.rescue.strings)
            platform::fileSystem().remove(rescue);
        else
            s.useRescue = true;
    }
    return s;
}

} // namespace codecfile
