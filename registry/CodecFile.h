#pragma once
// codec.dat: one string per line, CR LF after every line.
//
// A string without CR, LF or Ctrl-Z is its line, byte for byte. A scrambled
// password or a model text from an endpoint can hold those bytes; such a
// string is written as a line that starts with a lone CR (which a plain line
// never holds, and which older readers drop), with CR, LF, Ctrl-Z and DLE
// written as DLE followed by the byte + 0x40. So every string comes back
// unchanged and files without such strings keep the plain format.
//
// Every file operation goes through platform::fileSystem().
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace codecfile {

inline constexpr const char *kFileName = "codec.dat";

std::vector<std::string> parse(std::string_view bytes);
// The strings that parse would give, one at a time and not kept (each view
// lasts until the next call): for reading a large list once through.
void forEachString(std::string_view bytes, const std::function<void(std::string_view)> &each);
std::string serialize(const std::vector<std::string> &strings);

// Appends the string's line, CR LF included, as serialize writes it.
void appendLine(std::string &out, std::string_view s);

std::string escapeLine(std::string_view s);
std::string unescapeLine(std::string_view s);

struct LoadResult {
    enum Status { Missing, Loaded, Failed } status = Missing;
    std::vector<std::string> strings;
    int paddedStrings = 0; // empty strings added to complete a last partial record
    std::string error;     // system error text when Failed
};

LoadResult load(const std::string &path);

// The rescue copy of the codec.dat at `absolutePath`: a file in `folder` (one
// the user can always write) named after that path, so that lists of different
// folders never meet. It holds the list in codec.dat's own format.
std::string rescuePath(const std::string &absolutePath, const std::string &folder);

struct SaveResult {
    bool ok = true;
    std::string error;       // why the file was not written
    std::string failedPath;  // the file `error` is about
    bool rescued = false;    // when not ok: the list is in the rescue copy
    std::string rescueError; // when not ok and not rescued: why not
};

// Writes the list to `path` so that the list on disk is never lost:
// - Where the folder allows a new file, the file is replaced as a whole: the
//   old one stays complete until the new one is complete on disk.
// - Where it does not (a folder the user may not write, holding a codec.dat
//   they may), the list first goes to `rescue`, complete and synced, and only
//   then is the file rewritten in place; the rescue copy goes once the file is
//   on disk. Killed in between, the rescue copy is there at the next start
//   (loadAtStart). Without a rescue path nothing is written in place.
// - When the file cannot be written, the list is left in `rescue` (rescued).
// A successful save removes a rescue copy left by an earlier one. A new file is
// readable and writable for the owner only; an existing one keeps its
// permissions and owner, and a symbolic link is written through.
SaveResult save(const std::string &path, const std::vector<std::string> &strings,
                const std::string &rescue = {});

// Moves an existing file aside (used before replacing a file we could not read).
SaveResult moveAside(const std::string &path, const std::string &newPath);

// Deletes the file, or where that is not allowed empties it (an empty file is
// an empty list), and deletes the rescue copy (which would bring the list back).
SaveResult erase(const std::string &path, const std::string &rescue = {});

// What the program starts from: codec.dat, or the rescue copy that a save
// left when it failed or was cut short. A rescue copy is always newer than
// codec.dat; one that equals it is left over from a save that was done and
// is deleted. One that cannot be read is moved aside (rescue + ".unreadable").
struct StartLoad {
    LoadResult file;        // codec.dat as read
    LoadResult rescue;      // the rescue copy as read (Missing when there is none)
    bool useRescue = false; // start from the rescue copy, not from codec.dat
};
StartLoad loadAtStart(const std::string &path, const std::string &rescue);

} // namespace codecfile
