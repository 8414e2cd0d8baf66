#include "console/Scramble.h"

#include "platform/Ascii.h"

#include "platform/PrivateFile.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <QRandomGenerator>
#include <QString>
#include <cstring>
#include <string_view>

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

// Error texts never quote the file's content: it holds the table. The path
// (UTF-8, like every path) is shown in the program's encoding: a user folder
// named in Cyrillic must read as such in the message.
std::string failure(const std::string &path, const std::string &reason) {
    return platform::w1251("Не удалось прочитать настройки программы из файла ") +
           platform::fromDisplay(QString::fromStdString(path)).value_or(path) + ": " + reason +
           platform::w1251(". Сохранённые пароли устройств не будут расшифрованы.");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lines of "key=value"; blank lines and lines starting with '#' are comments,
// other keys are left for later versions. Returns an error reason or empty.
std::string parseSettings(std::string_view text, ScrambleTableType &out) {
    bool found = false;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = platform::trimBlanks(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return platform::w1251("строка без знака \"=\"");
        if (platform::trimBlanks(line.substr(0, eq)) != kKey)
            continue;
        if (found)
            return platform::w1251("параметр ScrambleTable задан дважды");
        const std::string_view hex = platform::trimBlanks(line.substr(eq + 1));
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

// Reads the file; `reason` says why a damaged one was refused.
TableRead readFile(const std::string &path, ScrambleTableType &table, std::string &reason) {
    TableRead r;
    const platform::PrivateRead file = platform::readPrivateFile(path, kMaxFileSize);
    switch (file.status) {
    case platform::PrivateRead::Missing:
        r.status = TableRead::Missing;
        return r;
    case platform::PrivateRead::NotAFile:
        r.status = TableRead::NotAFile;
        return r;
    case platform::PrivateRead::TooLarge:
        r.status = TableRead::TooLarge;
        return r;
    case platform::PrivateRead::Failed:
        r.systemError = file.error;
        return r;
    case platform::PrivateRead::Read:
        break;
    }
    ScrambleTableType loaded{};
    reason = parseSettings(file.text, loaded);
    if (!reason.empty()) {
        r.status = TableRead::Damaged;
        return r;
    }
    table = loaded;
    r.status = TableRead::Read;
    return r;
}

// Reads an existing file; a missing one comes back as `missing`.
std::string readExisting(const std::string &path, ScrambleTableType &table, bool &missing) {
    std::string reason;
    const TableRead r = readFile(path, table, reason);
    missing = r.status == TableRead::Missing;
    switch (r.status) {
    case TableRead::Read:
    case TableRead::Missing:
        return {};
    case TableRead::NotAFile:
        return failure(path, platform::w1251("это не обычный файл"));
    case TableRead::TooLarge:
        return failure(path, platform::w1251("файл слишком велик"));
    case TableRead::Unreadable:
        return failure(path, r.systemError);
    case TableRead::Damaged:
        break;
    }
    return failure(path, reason);
}

// Writes a fresh table; the file appears complete or not at all, and a second
// copy of the program starting at the same moment keeps the first one's table.
// Sets `raced` when another process created the file first.
std::string createNew(const std::string &path, ScrambleTableType &table, bool &raced) {
    raced = false;
    const ScrambleTableType fresh = randomTable();
    const platform::PrivateCreate made = platform::createPrivateFile(path, formatSettings(fresh));
    if (made.status == platform::PrivateCreate::Exists) {
        raced = true;
        return {};
    }
    if (made.status != platform::PrivateCreate::Created)
        return failure(path, made.error);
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

TableRead readTable(const std::string &path, ScrambleTableType &table) {
    std::string reason;
    return readFile(path, table, reason);
}

std::string defaultSettingsPath() {
    return platform::settingsFile("mirvale.conf");
}

ScrambleTableType randomTable() {
    // The system's cryptographic source (getrandom, BCryptGenRandom).
    std::array<quint32, sizeof(ScrambleTableType) / sizeof(quint32)> words;
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    ScrambleTableType table;
    std::memcpy(table.data(), words.data(), table.size());
    return table;
}

} // namespace scramble
