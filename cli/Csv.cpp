/*
 * Reads CSV text record by record, moving one position forward through text held in memory. Each
 * call of next() skips blank lines, splits one record into fields and stops behind its line break,
 * while the line count is kept in step so that errors can name a line. After a malformed record
 * the position is already past the damage, so the caller may go on calling next() until it gives
 * End.
 */
#include "cli/Csv.h"

#include <array>
#include <cstring>

namespace cli {
namespace {

// The bytes that end or break an unquoted field.
constexpr auto kEndsField = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\r'] = t['\n'] = true;
    return t;
}();

} // namespace

// One line break: CR LF, LF or a lone CR.
void CsvReader::endLine() {
    // CR and then LF are both taken, so CR LF counts once. The count goes up even if neither is
    // there, so this may be called only at a line break.
    if (m_pos < m_text.size() && m_text[m_pos] == '\r')
        ++m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '\n')
        ++m_pos;
    ++m_line;
}

void CsvReader::skipLine() {
    while (m_pos < m_text.size() && m_text[m_pos] != '\r' && m_text[m_pos] != '\n')
        ++m_pos;
    if (m_pos < m_text.size())
        endLine();
}

// Counts the breaks inside quoted text. A CR before an LF is left for the LF to count, so CR LF is
// one line and a lone CR is one too.
void CsvReader::countLines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (m_text[i] == '\n' ||
            (m_text[i] == '\r' && (i + 1 == m_text.size() || m_text[i + 1] != '\n')))
            ++m_line;
}

CsvReader::Result CsvReader::next(Record &record) {
    record.fields.clear();
    record.error.clear();
    // Ends the life of the unescaped text of the record before; views into it must not be used
    // after this.
    m_unquoted.clear();
    const std::string_view s = m_text;
    while (m_pos < s.size() && (s[m_pos] == '\r' || s[m_pos] == '\n'))
        endLine();
    if (m_pos >= s.size())
        return End;
    // The line on which the record starts, even if a quoted field carries it over several more.
    record.line = m_line;
    for (;;) {
        if (m_pos < s.size() && s[m_pos] == '"') {
            const std::size_t start = ++m_pos;
            bool doubled = false;
            for (;;) {
                // Looks for quotes only, so commas and line breaks inside a quoted field are plain
                // text.
                const void *hit = std::memchr(s.data() + m_pos, '"', s.size() - m_pos);
                if (!hit) {
                    countLines(m_pos, s.size());
                    // Nothing is left to read, so the next call gives End.
                    m_pos = s.size();
                    record.error = "a quoted field runs to the end of the file";
                    return Malformed;
                }
                const std::size_t quote = std::size_t(static_cast<const char *>(hit) - s.data());
                countLines(m_pos, quote);
                m_pos = quote + 1;
                if (m_pos < s.size() && s[m_pos] == '"') {
                    doubled = true;
                    ++m_pos;
                    continue;
                }
                break;
            }
            // m_pos is one past the closing quote: for "ab" at 0, start is 1 and m_pos is 4, so
            // the length is 2.
            std::string_view field = s.substr(start, m_pos - 1 - start);
            if (doubled) {
                std::string &plain = m_unquoted.emplace_back();
                plain.reserve(field.size());
                // Copies one quote of each pair, so a""b becomes a"b.
                for (std::size_t i = 0; i < field.size(); ++i) {
                    plain.push_back(field[i]);
                    if (field[i] == '"')
                        ++i; // the second of a pair
                }
                field = plain;
            }
            record.fields.push_back(field);
            if (m_pos < s.size() && s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < s.size() && s[m_pos] != '\r' && s[m_pos] != '\n') {
                record.error = "text after the closing quote of a field";
                skipLine();
                return Malformed;
            }
        } else {
            const std::size_t start = m_pos;
            // The cast keeps bytes above 127 from becoming a negative index where char is signed.
            while (m_pos < s.size() && !kEndsField[static_cast<unsigned char>(s[m_pos])])
                ++m_pos;
            if (m_pos < s.size() && s[m_pos] == '"') {
                record.error = "a quote inside a field that does not start with one";
                skipLine();
                return Malformed;
            }
            // May be empty: after the comma in "a," the loop comes here once more, so that line
            // has two fields.
            record.fields.push_back(s.substr(start, m_pos - start));
            if (m_pos < s.size() && s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
        }
        if (m_pos < s.size())
            endLine();
        return Next;
    }
}

} // namespace cli
