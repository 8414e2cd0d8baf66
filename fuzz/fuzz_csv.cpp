// The import's CSV reader and UTF-8 conversion: any bytes read; the records
// written back quoted read as the same fields; text that converts comes back
// as the same UTF-8.
#include "cli/Csv.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::vector<std::vector<std::string>> records;
    std::string again;
    cli::CsvReader reader(bytes);
    cli::CsvReader::Record r;
    int line = 0;
    for (cli::CsvReader::Result res; (res = reader.next(r)) != cli::CsvReader::End;) {
        if (r.line < line)
            std::abort();
        line = r.line;
        if (res != cli::CsvReader::Next)
            continue;
        records.emplace_back(r.fields.begin(), r.fields.end());
        for (std::size_t c = 0; c < r.fields.size(); ++c) {
            again += c ? ",\"" : "\"";
            for (char ch : r.fields[c])
                again += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            again += '"';
            std::string w1251;
            if (platform::appendFromUtf8(w1251, r.fields[c]).why == platform::Utf8Refusal::None &&
                platform::toUtf8(w1251) != r.fields[c])
                std::abort();
        }
        again += "\r\n";
    }
    cli::CsvReader back(again);
    std::size_t i = 0;
    for (cli::CsvReader::Result res; (res = back.next(r)) != cli::CsvReader::End; ++i)
        if (res != cli::CsvReader::Next || i >= records.size() ||
            std::vector<std::string>(r.fields.begin(), r.fields.end()) != records[i])
            std::abort();
    if (i != records.size())
        std::abort();
    return 0;
}
