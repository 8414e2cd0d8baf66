#pragma once
// codec.dat: one string per line, CR LF after every line.
//
// A string without CR, LF or Ctrl-Z is its line, byte for byte. A scrambled
// password or a model text from an endpoint can hold those bytes; such a
// string is written as a line that starts with a lone CR (which a plain line
// never holds, and which older readers drop), with CR, LF, Ctrl-Z and DLE
// written as DLE followed by the byte + 0x40. So every string comes back
// unchanged and files without such strings keep the plain format.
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
// is complete on disk. A new file is readable and writable for the owner only;
// an existing one keeps its permissions, and a symbolic link is written through.
SaveResult save(const std::string &path, const std::vector<std::string> &strings);

// Moves an existing file aside (used before replacing a file we could not read).
SaveResult moveAside(const std::string &path, const std::string &newPath);

SaveResult erase(const std::string &path);

} // namespace codecfile
