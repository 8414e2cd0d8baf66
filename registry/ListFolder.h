#pragma once
// Where the list's companion files live, for every front end over the core,
// so that all of them meet the same files. Paths are UTF-8 on every system, as
// the file system under codec.dat takes them.
#include <string>

namespace listfolder {

// The rescue copy of the codec.dat at `codecPath` (relative to the working
// folder, or absolute): in the user's home folder, named after the file's
// absolute path with its folder as the system sees it, so that another way of
// writing the same folder finds the same copy.
std::string rescuePathFor(const std::string &codecPath);

} // namespace listfolder
