#pragma once
// A writer of the list beside the program: it holds the one-writer lock while
// it reads the list as the program would start from it, changes it and saves
// it the no-loss way.
#include "registry/DeviceList.h"

#include <functional>
#include <string>

namespace listwriter {

// The rescue copy that the program keeps for the codec.dat at `codecPath`,
// named after the file's folder as the system sees it (so another way of
// writing the same folder finds the same copy), in the user's home.
std::string rescuePathFor(const std::string &codecPath);

struct Outcome {
    enum Status {
        Saved,
        Unchanged,  // the change changed nothing; nothing written
        Busy,       // another writer (the program) holds the list; `holder` says who
        NoLock,     // no lock file could be made; `error`
        Unreadable, // the list could not be read; `error`; nothing written
        NotSaved,   // the save failed; `error`, and `rescued` when the list is in the rescue copy
    } status = NotSaved;
    std::string holder;
    std::string error; // the system's text
    bool rescued = false;
};

// `who` names the writer in the lock file ("mirvalectl info"). `change` gets
// the list as it is on disk now and says whether it changed it.
Outcome update(const std::string &codecPath, const std::string &who,
               const std::function<bool(DeviceStrings &)> &change);

} // namespace listwriter
