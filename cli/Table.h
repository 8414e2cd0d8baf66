#pragma once
// Rows of named columns, printed as an aligned text table, as CSV (RFC 4180)
// or as JSON. Texts are UTF-8; numbers are already in the C locale.
#include "platform/Text.h"

#include <string>
#include <vector>

namespace cli {

struct Cell {
    enum Kind { Text, Number, Null } kind = Null;
    std::string value;

    static Cell text(std::string s) { return {Text, std::move(s)}; }
    static Cell number(std::string s) { return {Number, std::move(s)}; }
    static Cell null() { return {}; }
};

enum class Format { Text, Csv, Json };

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;

    // The whole table in the format. Text: a header line and the columns
    // padded to their widest cell (in characters, not bytes). CSV: a header
    // line, CR LF after every record, fields quoted where RFC 4180 needs it.
    // JSON: an array of objects, one per row, keys in column order.
    std::string render(Format format) const;
};

using platform::visible;
// One CSV field as RFC 4180 writes it.
std::string csvField(const std::string &utf8);
using platform::jsonString;

} // namespace cli
