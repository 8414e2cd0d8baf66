/*
 * Turns rows of named columns into one string, as padded text, CSV or JSON, with one helper for
 * each format behind Table::render. The helpers walk the columns rather than the cells of a row,
 * so a short row is filled out with empty or null cells and cells past the last column are left
 * out. Text takes two passes, one to measure and one to write; the other two formats are written
 * in a single pass.
 */
#include "cli/Table.h"

#include <algorithm>
#include <cstdio>

namespace cli {
namespace {

// Characters, not bytes: a Cyrillic name takes two bytes a letter.
std::size_t width(const std::string &utf8) {
    // A UTF-8 continuation byte has the top bits 10, so counting the other bytes counts
    // characters: D0 96 61 is three bytes but gives 2.
    return std::size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string renderText(const Table &t) {
    // The texts go through visible() before they are measured, so the widths fit what is printed.
    std::vector<std::vector<std::string>> cells;
    cells.reserve(t.rows.size());
    for (const auto &row : t.rows) {
        cells.emplace_back();
        for (std::size_t c = 0; c < t.columns.size(); ++c)
            cells.back().push_back(c < row.size() ? visible(row[c].value) : std::string());
    }
    std::vector<std::size_t> widths(t.columns.size());
    for (std::size_t c = 0; c < t.columns.size(); ++c)
        widths[c] = width(t.columns[c]);
    for (const auto &row : cells)
        for (std::size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], width(row[c]));
    std::string out;
    auto line = [&](auto cellText) {
        std::string l;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const std::string s = cellText(c);
            l += s;
            // widths[c] is at least width(s), so the subtraction cannot wrap. In a column 6 wide,
            // "abc" gets 3 + 2 spaces.
            if (c + 1 < widths.size())
                l.append(widths[c] - width(s) + 2, ' ');
        }
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        out += l;
        out += '\n';
    };
    line([&](std::size_t c) { return t.columns[c]; });
    for (const auto &row : cells)
        line([&](std::size_t c) { return row[c]; });
    return out;
}

std::string renderCsv(const Table &t) {
    std::string out;
    auto record = [&](auto field, std::size_t n) {
        for (std::size_t c = 0; c < n; ++c) {
            if (c)
                out += ',';
            out += field(c);
        }
        out += "\r\n";
    };
    record([&](std::size_t c) { return csvField(t.columns[c]); }, t.columns.size());
    for (const auto &row : t.rows)
        record([&](std::size_t c) { return c < row.size() ? csvField(row[c].value) : ""; },
               t.columns.size());
    return out;
}

std::string renderJson(const Table &t) {
    std::string out = "[";
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        out += r ? ",\n  {" : "\n  {";
        const auto &row = t.rows[r];
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (c)
                out += ", ";
            out += jsonString(t.columns[c]);
            out += ": ";
            const Cell cell = c < row.size() ? row[c] : Cell::null();
            switch (cell.kind) {
            case Cell::Text:
                out += jsonString(cell.value);
                break;
            case Cell::Number:
                // Goes out unquoted, so the value must already be a valid JSON number.
                out += cell.value;
                break;
            case Cell::Null:
                out += "null";
                break;
            }
        }
        out += '}';
    }
    out += t.rows.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace

std::string csvField(const std::string &utf8) {
    // A field with none of these characters goes out as it is; otherwise it is wrapped in quotes
    // and its own quotes are doubled, so a"b becomes "a""b".
    if (utf8.find_first_of(",\"\r\n") == std::string::npos)
        return utf8;
    std::string q = "\"";
    for (char c : utf8) {
        if (c == '"')
            q += '"';
        q += c;
    }
    q += '"';
    return q;
}

std::string Table::render(Format format) const {
    switch (format) {
    case Format::Csv:
        return renderCsv(*this);
    case Format::Json:
        return renderJson(*this);
    case Format::Text:
        break;
    }
    return renderText(*this);
}

} // namespace cli
