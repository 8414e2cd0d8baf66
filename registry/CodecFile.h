#pragma once
// codec.dat: one string per line, CR LF after every line.
//
// Lines may only carry bytes that the line format leaves alone, but a scrambled
// password or a model text from an endpoint can hold LF, CR or Ctrl-Z. Those
// (and the escape byte itself) are written as DLE followed by the byte + 0x40,
// so every string comes back unchanged. A DLE followed by anything else is read
// as it stands, so older files keep their meaning.
#include <string>
#include <string_view>
#include <vector>

namespace codecfile {

inline constexpr const char *kFileName = "codec.dat";

std::vector<std::string> parse(std::string_view bytes);
std::string serialize(const std::vector<std::string> &strings);

std::string escapeLine(std::string_view s);
std::string unescapeLine(std::string_view s);

struct LoadResult {
    enum Status { Missing, Loaded, Failed } status = Missing;
    std::vector<std::string> strings;
    int paddedStrings = 0; // empty strings added to complete a last partial record
    std::string error;     // system error text when Failed
};

LoadResult load(const std::string &path);

struct SaveResult {
    bool ok = true;
    std::string error;
};

// Replaces the file as a whole: the old file stays complete until the new one
// is complete on disk. Created readable and writable for the owner only.
SaveResult save(const std::string &path, const std::vector<std::string> &strings);

// Moves an existing file aside (used before replacing a file we could not read).
SaveResult moveAside(const std::string &path, const std::string &newPath);

SaveResult erase(const std::string &path);

} // namespace codecfile
