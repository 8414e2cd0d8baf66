#include "console/Scramble.h"

#include "platform/Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

ScrambleTableType ScrambleTable{};

std::string ScramblePassword(const std::string &text, const ScrambleTableType &table) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t p = i + 1; // positions count from 1, so the first byte uses entry 1
        out[i] = char(std::uint8_t(out[i]) ^ table[p % table.size()]);
    }
    return out;
}

namespace scramble {

namespace {

constexpr const char *kKey = "ScrambleTable";
constexpr std::size_t kMaxFileSize = 64 * 1024;

// Error texts never quote the file's content: it holds the table.
std::string failure(const std::string &path, const std::string &reason) {
    return platform::w1251("Не удалось прочитать настройки программы из файла ") + path + ": " +
           reason + platform::w1251(". Сохранённые пароли устройств не будут расшифрованы.");
}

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

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Lines of "key=value"; blank lines and lines starting with '#' are comments,
// other keys are left for later versions. Returns an error reason or empty.
std::string parseSettings(std::string_view text, ScrambleTableType &out) {
    bool found = false;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return platform::w1251("строка без знака \"=\"");
        if (trim(line.substr(0, eq)) != kKey)
            continue;
        if (found)
            return platform::w1251("параметр ScrambleTable задан дважды");
        const std::string_view hex = trim(line.substr(eq + 1));
        if (hex.size() != 2 * out.size())
            return platform::w1251("параметр ScrambleTable должен содержать 128 шестнадцатеричных "
                                   "цифр");
        ScrambleTableType table{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return platform::w1251("параметр ScrambleTable должен содержать 128 "
                                       "шестнадцатеричных цифр");
            table[i] = std::uint8_t(hi * 16 + lo);
        }
        out = table;
        found = true;
    }
    if (!found)
        return platform::w1251("нет параметра ScrambleTable");
    return {};
}

std::string formatSettings(const ScrambleTableType &table) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "# Mirvale settings.\n"
                    "# ScrambleTable: 64 bytes as 128 hex digits. They scramble the device\n"
                    "# passwords kept in codec.dat; a password stored with one table cannot be\n"
                    "# read back with another.\n";
    s += kKey;
    s += '=';
    for (std::uint8_t b : table) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    s += '\n';
    return s;
}

// Reads an existing file. ENOENT comes back as `missing`.
std::string readExisting(const std::string &path, ScrambleTableType &table, bool &missing) {
    missing = false;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return {};
        }
        return failure(path, systemError(errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return failure(path, systemError(errno));
    if (!S_ISREG(st.st_mode))
        return failure(path, platform::w1251("это не обычный файл"));
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(path, systemError(errno));
        }
        if (n == 0)
            break;
        text.append(buf, std::size_t(n));
        if (text.size() > kMaxFileSize)
            return failure(path, platform::w1251("файл слишком велик"));
    }
    ScrambleTableType loaded{};
    if (std::string reason = parseSettings(text, loaded); !reason.empty())
        return failure(path, reason);
    // The table is a secret: keep the file to its owner even if it was loosened.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        (void)::fchmod(f.fd, S_IRUSR | S_IWUSR);
    table = loaded;
    return {};
}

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

// Writes a fresh table into a private temporary file and links it into place,
// so the settings file appears complete or not at all, and a second copy of
// the program starting at the same moment keeps the first one's table.
// Sets `raced` when another process created the file first.
std::string createNew(const std::string &path, ScrambleTableType &table, bool &raced) {
    raced = false;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        int err = 0;
        if (!makeDirectories(path.substr(0, slash), err))
            return failure(path, systemError(err));
    }
    ScrambleTableType fresh{};
    for (std::size_t got = 0; got < fresh.size();) {
        const ssize_t n = ::getrandom(fresh.data() + got, fresh.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(path, systemError(errno));
        }
        got += std::size_t(n);
    }
    std::string temp = path + ".XXXXXX";
    Fd f{::mkstemp(temp.data())}; // created 0600
    if (f.fd < 0)
        return failure(path, systemError(errno));
    const std::string text = formatSettings(fresh);
    int err = 0;
    if (!writeAll(f.fd, text) || ::fsync(f.fd) != 0)
        err = errno;
    else if (::link(temp.c_str(), path.c_str()) != 0)
        err = errno;
    ::unlink(temp.c_str());
    if (err == EEXIST) {
        raced = true;
        return {};
    }
    if (err != 0)
        return failure(path, systemError(err));
    if (slash != std::string::npos) {
        Fd dir{::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY)};
        if (dir.fd >= 0)
            (void)::fsync(dir.fd);
    }
    table = fresh;
    return {};
}

} // namespace

std::string loadOrCreate(const std::string &path, ScrambleTableType &table) {
    if (path.empty())
        return platform::w1251("Не найден каталог для настроек программы: не задан домашний "
                               "каталог пользователя. Сохранённые пароли устройств не будут "
                               "расшифрованы.");
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool missing = false;
        std::string error = readExisting(path, table, missing);
        if (!missing)
            return error;
        bool raced = false;
        error = createNew(path, table, raced);
        if (!raced)
            return error;
    }
    return failure(path, platform::w1251("файл создаётся и исчезает"));
}

std::string defaultSettingsPath() {
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char *h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd *pw = ::getpwuid(::getuid());
                 pw && pw->pw_dir && pw->pw_dir[0] == '/')
            home = pw->pw_dir;
        if (home.empty())
            return {};
        base = home + "/.config";
    }
    return base + "/Mirvale/mirvale.conf";
}

} // namespace scramble
