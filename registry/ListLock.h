#pragma once
// One writer per list: whoever may write a codec.dat holds the lock on the
// file beside it (codec.dat.lock) for as long as it may write. The lock file
// is never deleted: deleting it would let two writers lock two files.
#include "platform/FileLock.h"

#include <string>

namespace listlock {

// The lock file of the codec.dat at `codecPath`, beside the file that a
// symbolic link leads to, so every way of naming one list meets one lock.
std::string lockPath(const std::string &codecPath);

// Tries, without waiting, to become the one writer of the list. `who` names
// the program in the lock file ("Mirvale", "mirvalectl import"); the process
// id is added. When another holds it, `holder` says who.
platform::LockAttempt acquire(const std::string &codecPath, const std::string &who);

} // namespace listlock
