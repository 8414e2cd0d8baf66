#include "platform/FileSystem.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<FileSystem *> g_installed{nullptr};
}

FileSystem &fileSystem() {
    FileSystem *installed = g_installed.load();
    return installed ? *installed : systemFileSystem();
}

FileSystem *setFileSystem(FileSystem *fileSystem) {
    return g_installed.exchange(fileSystem);
}

} // namespace platform
