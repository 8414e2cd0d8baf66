#pragma once
// The one place where Windows-1251 bytes meet Qt's Unicode strings.
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

QString toDisplay(const std::string &bytes);

// Text the user typed, as Windows-1251 bytes; nothing when a character has no
// Windows-1251 form (it must not silently become '?').
std::optional<std::string> fromDisplay(const QString &text);

// True when every character of the text has a Windows-1251 form.
bool representable(const QString &text);

// The same two directions between Windows-1251 bytes and UTF-8 bytes, for
// files and streams that never need a QString (whole lists at a time).
std::string toUtf8(std::string_view bytes);
// Each byte's UTF-8 form, one to three bytes (256 of them, by byte): for
// converters that write straight into a buffer of their own.
struct Utf8Form {
    unsigned char size;
    char bytes[3];
};
const Utf8Form *utf8Forms();

struct Utf8Refusal {
    enum Why { None, NotUtf8, NotInCodePage } why = None;
    std::size_t offset = 0; // where the sequence starts in the UTF-8 text
    char32_t character = 0; // NotInCodePage: the character
};
// UTF-8 text as Windows-1251 bytes, appended to `out`. Strict: an overlong
// form, a surrogate or a cut sequence is not UTF-8. On a refusal `out` holds
// a part of the text and the refusal says where and why.
Utf8Refusal appendFromUtf8(std::string &out, std::string_view utf8);

// The Windows-1251 byte of the one UTF-8 character that starts `utf8` (not
// ASCII), strict as appendFromUtf8, with its length in `size`; -1 where it is
// not UTF-8 or the code page lacks it. Cyrillic letters take the short way.
int byteFromUtf8Sequence(std::string_view utf8, std::size_t &size);
inline int byteFromUtf8(std::string_view utf8, std::size_t &size) {
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    if (utf8.size() >= 2 && (s[0] == 0xD0 || s[0] == 0xD1) && (s[1] & 0xC0) == 0x80) {
        const unsigned c = unsigned(s[0] & 0x1F) << 6 | (s[1] & 0x3Fu);
        if (c >= 0x410 && c <= 0x44F) { // А to я
            size = 2;
            return int(0xC0 + (c - 0x410));
        }
    }
    return byteFromUtf8Sequence(utf8, size);
}

// A literal written in this source (UTF-8) as the program's Windows-1251 bytes.
std::string w1251(const char *utf8);

// The text (UTF-8) with each control character as ^X, and each of U+0080 to
// U+009F as M-^X (as cat -v shows them), so it can neither break a line nor
// start a terminal's control sequence.
std::string visible(const std::string &utf8);

// One JSON string literal of UTF-8 text.
std::string jsonString(const std::string &utf8);

} // namespace platform
