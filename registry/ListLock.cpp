#include "registry/ListLock.h"

#include "platform/FileSystem.h"

#include <QCoreApplication>

namespace listlock {

std::string lockPath(const std::string &codecPath) {
    return platform::fileSystem().resolve(codecPath) + ".lock";
}

platform::LockAttempt acquire(const std::string &codecPath, const std::string &who) {
    return platform::tryLockFile(lockPath(codecPath),
                                 who + " " + std::to_string(QCoreApplication::applicationPid()));
}

} // namespace listlock
