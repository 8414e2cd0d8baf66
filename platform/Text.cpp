#include "platform/Text.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

// Windows-1251 above 0x7F; below it the byte is its own character. Every byte
// has a character (0x98 stands for U+0098), so both directions are exact.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

constexpr char16_t toChar(unsigned char b) {
    return b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
}

// The byte of a character, or -1 when Windows-1251 has none.
int toByte(char16_t c) {
    if (c < 0x80)
        return c;
    // The characters fall into a few small ranges; a 64 KiB reverse table
    // would cost more to build than these compares.
    if (c >= 0x0410 && c <= 0x044F)
        return 0xC0 + (c - 0x0410);
    for (std::size_t i = 0; i < 0x40; ++i)
        if (kHigh[i] == c)
            return int(0x80 + i);
    return -1;
}

constexpr std::array<Utf8Form, 256> makeUtf8Forms() {
    std::array<Utf8Form, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const char16_t c = toChar(static_cast<unsigned char>(b));
        if (c < 0x80)
            t[std::size_t(b)] = {1, {char(c), 0, 0}};
        else if (c < 0x800)
            t[std::size_t(b)] = {2, {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)), 0}};
        else
            t[std::size_t(b)] = {
                3,
                {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))}};
    }
    return t;
}
constexpr std::array<Utf8Form, 256> kUtf8 = makeUtf8Forms();

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

const Utf8Form *utf8Forms() {
    return kUtf8.data();
}

QString toDisplay(const std::string &bytes) {
    QString out(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar *d = out.data();
    for (unsigned char c : bytes)
        *d++ = QChar(toChar(c));
    return out;
}

std::optional<std::string> fromDisplay(const QString &text) {
    std::string out;
    out.reserve(std::size_t(text.size()));
    for (QChar c : text) {
        const int b = toByte(c.unicode());
        if (b < 0)
            return std::nullopt;
        out.push_back(char(b));
    }
    return out;
}

bool representable(const QString &text) {
    for (QChar c : text)
        if (toByte(c.unicode()) < 0)
            return false;
    return true;
}

std::string toUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, which most of a list is, go over in one piece.
        std::size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80)
            ++j;
        out.append(bytes.data() + i, j - i);
        for (i = j; i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80; ++i) {
            const Utf8Form &f = kUtf8[static_cast<unsigned char>(bytes[i])];
            out.append(f.bytes, f.size);
        }
    }
    return out;
}

namespace {

// The character of one sequence of two, three or four bytes at the start of
// `s` (n bytes), checked as RFC 3629 reads it; its length in `size`, 0 when
// it is not UTF-8.
char32_t decodeSequence(const unsigned char *s, std::size_t n, std::size_t &size) {
    const unsigned char lead = s[0];
    size = 0;
    if (lead >= 0xC2 && lead <= 0xDF && 1 < n && continuation(s[1])) {
        size = 2;
        return char32_t(lead & 0x1F) << 6 | (s[1] & 0x3F);
    }
    if (lead >= 0xE0 && lead <= 0xEF && 2 < n && continuation(s[1]) && continuation(s[2])) {
        const char32_t c = char32_t(lead & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
        size = c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? 3 : 0;
        return c;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && 3 < n && continuation(s[1]) && continuation(s[2]) &&
        continuation(s[3])) {
        const char32_t c = char32_t(lead & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 |
                           char32_t(s[2] & 0x3F) << 6 | (s[3] & 0x3F);
        size = c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
        return c;
    }
    return 0;
}

int byteOf(char32_t c) {
    return c <= 0xFFFF ? toByte(char16_t(c)) : -1;
}

} // namespace

int byteFromUtf8Sequence(std::string_view utf8, std::size_t &size) {
    const char32_t c =
        decodeSequence(reinterpret_cast<const unsigned char *>(utf8.data()), utf8.size(), size);
    return size == 0 ? -1 : byteOf(c);
}

Utf8Refusal appendFromUtf8(std::string &out, std::string_view utf8) {
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && s[j] < 0x80)
            ++j;
        out.append(utf8.data() + i, j - i);
        i = j;
        if (i == n)
            break;
        std::size_t size = 0;
        const char32_t c = decodeSequence(s + i, n - i, size);
        if (size == 0)
            return {Utf8Refusal::NotUtf8, i, 0};
        const int b = byteOf(c);
        if (b < 0)
            return {Utf8Refusal::NotInCodePage, i, c};
        out.push_back(char(b));
        i += size;
    }
    return {};
}

std::string w1251(const char *utf8) {
    auto bytes = fromDisplay(QString::fromUtf8(utf8));
    return bytes ? *bytes : std::string();
}

// A model text from an endpoint may hold a control character, a name a 0x98
// (U+0098, which a terminal takes for the start of a string it swallows).
std::string visible(const std::string &utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += '^';
            out += char(c ^ 0x40);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "M-^"; // U+0080 to U+009F
            out += char((next - 0x80) ^ 0x40);
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string jsonString(const std::string &utf8) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char ch = utf8[i];
        const auto c = static_cast<unsigned char>(ch);
        // U+0080 to U+009F escaped too: the same string, and no control for a
        // terminal that shows the JSON.
        if (c == 0xC2 && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
            out += esc;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace platform
