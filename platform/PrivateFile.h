#pragma once
// A small file that only its owner may read or write: the settings file that
// holds the password scramble table. PosixPrivateFile.cpp (mode 0600, folders
// 0700) and WinPrivateFile.cpp (an explicit DACL naming the user alone).
// Paths are UTF-8.
#include <cstddef>
#include <string>

namespace platform {

struct PrivateRead {
    enum Status { Read, Missing, NotAFile, TooLarge, Failed } status = Failed;
    std::string text;
    std::string error; // the system's reason when Failed
};

// Reads the whole file, at most `maxBytes`. A file of ours that others were
// allowed into is taken back to its owner.
PrivateRead readPrivateFile(const std::string &path, std::size_t maxBytes);

struct PrivateCreate {
    enum Status { Created, Exists, Failed } status = Failed;
    std::string error; // the system's reason when Failed
};

// Creates the file holding `text`, and the folders missing on its path, for
// the owner only. The file appears complete or not at all, and an existing
// one is never replaced: Exists means another process created it first.
PrivateCreate createPrivateFile(const std::string &path, const std::string &text);

} // namespace platform
