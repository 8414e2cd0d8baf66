#pragma once
// Each device's target: its address, family, console port and stored
// password unscrambled with the table of the program's settings file.
#include "registry/DeviceList.h"
#include "session/Session.h"

#include <string>
#include <vector>

namespace session {

struct Targets {
    std::vector<Target> targets; // one per device asked for, in order
    // Why no password could be read back (then `targets` is empty and nothing
    // may be sent); empty when all is well.
    std::string problem;
};

// The settings file is read only when a device has a password, and never
// made: a table made up here would turn every stored password into a wrong one.
Targets buildTargets(const DeviceStrings &list, const std::vector<int> &devices);

// "Hall (192.0.2.10)" for messages (UTF-8, control characters made visible).
std::string deviceLabel(const DeviceStrings &list, int device);

} // namespace session
