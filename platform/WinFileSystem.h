#pragma once
// The file system on Windows: the same operations, each onto its Win32 calls.
#include "platform/FileSystem.h"

namespace platform {

class WinFileSystem : public FileSystem {
  public:
    FileStatus read(const std::string &path, std::string &bytes) override;
    std::string resolve(const std::string &path) override;
    std::unique_ptr<OutputFile> createBeside(const std::string &path, FileStatus &status) override;
    std::unique_ptr<OutputFile> openExisting(const std::string &path, FileStatus &status) override;
    FileStatus replace(const std::string &from, const std::string &to) override;
    FileStatus remove(const std::string &path) override;
};

} // namespace platform
