/*
 * Builds the text of a scrape by appending to a single string. family() writes the two header
 * lines and sample() one value line, so a family's samples must be added before the next family
 * starts. Label values are escaped and numbers formatted on the way; names, types and help text go
 * in as given.
 */
#include "exporter/Exposition.h"

#include <charconv>
#include <cmath>

namespace exporter::expo {

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    // A stray continuation byte, C0 or C1 (which start only overlong forms) and a sequence cut off
    // by the end all count as none.
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

std::string labelValue(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        // Tested before utf8Length, which would pass these as one-byte sequences and leave them
        // unescaped.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (const std::size_t n = utf8Length(utf8, i)) {
            out.append(utf8.substr(i, n));
            i += n;
        } else {
            // One replacement per byte: a trailing E2 82 gives two, as 82 is then tried as a lead
            // byte.
            out += "\xEF\xBF\xBD"; // U+FFFD
            ++i;
        }
    }
    return out;
}

std::string number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The longest shortest form has 24 characters, as in -2.2250738585072014e-308, so the
    // conversion cannot run out of room. No terminator is written; r.ptr marks the end.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

void Writer::family(std::string_view name, std::string_view type, std::string_view help) {
    m_text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    m_text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Writer::sample(std::string_view name, const Labels &labels, double value) {
    m_text.append(name);
    if (!labels.empty()) {
        m_text += '{';
        bool first = true;
        for (const auto &[key, text] : labels) {
            if (!first)
                m_text += ',';
            first = false;
            m_text.append(key).append("=\"").append(labelValue(text)).append("\"");
        }
        m_text += '}';
    }
    m_text.append(" ").append(number(value)).append("\n");
}

void Writer::gauge(std::string_view name, std::string_view help, double value,
                   const Labels &labels) {
    family(name, "gauge", help);
    sample(name, labels, value);
}

} // namespace exporter::expo
