/*
 * Turns chosen rows of the device list into session targets, and words a device's label for
 * messages. Each row is first read by itself for address, port and connection, with its password
 * still scrambled. The settings file is opened only afterwards, and one table then unscrambles
 * every password. A row that cannot be dialled stays in the result with a refusal, whereas an
 * unreadable table empties the result and sets its problem.
 */
#include "session/Targets.h"

#include "console/Outgoing.h"
#include "console/Scramble.h"
#include "platform/Text.h"
#include "registry/Connection.h"

namespace session {

namespace {

// An empty result means the table was read; buildTargets relies on that to tell success from
// failure.
std::string tableProblem(const std::string &path, const scramble::TableRead &read) {
    switch (read.status) {
    case scramble::TableRead::Missing:
        return path + " does not exist";
    case scramble::TableRead::NotAFile:
        return path + " is not a file";
    case scramble::TableRead::TooLarge:
        return path + " is too large to be the settings file";
    case scramble::TableRead::Unreadable:
        return "cannot read " + path + ": " + platform::toUtf8(read.systemError);
    case scramble::TableRead::Damaged:
        return path + " holds no valid ScrambleTable (64 bytes as 128 hex digits)";
    case scramble::TableRead::Read:
        break;
    }
    return {};
}

} // namespace

Targets buildTargets(const DeviceStrings &list, const std::vector<int> &devices) {
    Targets out;
    int withPassword = 0;
    for (int k : devices) {
        Target t;
        t.address = list.field(k, Address);
        t.family = modelFamily(list.field(k, ModelCode));
        t.port = console::telnetPort(t.family);
        // The password must not go out in the clear to a device set to SSH.
        const std::string &reserved = list.field(k, Reserved);
        // The target is still added, so on success targets[i] belongs to devices[i], duplicates
        // included.
        if (const auto c = connection::parse(reserved); !c) {
            t.refusal = "its connection ('" + platform::visible(platform::toUtf8(reserved)) +
                        "' in codec.dat) is none this program knows; nothing was sent";
        } else if (c->kind != Connection::Telnet) {
            t.connection = *c;
            // Replaces the family's Telnet port set above.
            t.port = std::to_string(console::kSshPort);
#if !MIRVALE_SSH
            t.refusal = "it is set to be reached over " + std::string(connection::name(c->kind)) +
                        ", which this build does not do; nothing was sent";
#endif
        }
        if (!list.field(k, Password).empty()) {
            t.password = list.field(k, Password);
            ++withPassword;
        }
        out.targets.push_back(std::move(t));
    }
    // With no stored password the table is not needed, so a missing settings file does not matter
    // here.
    if (withPassword == 0)
        return out;
    const std::string path = scramble::defaultSettingsPath();
    ScrambleTableType table{};
    std::string problem;
    if (path.empty())
        problem = "no settings folder (the user has no home folder)";
    else
        problem = tableProblem(path, scramble::readTable(path, table));
    if (!problem.empty()) {
        // All or nothing: targets without a password are dropped too, so no half-prepared list is
        // left beside a problem.
        out.targets.clear();
        out.problem = "cannot read the stored passwords back: " + problem +
                      ". It is the settings file of Mirvale, which scrambled them; nothing was "
                      "sent to any device.";
        return out;
    }
    // Until this loop password holds the scrambled text from the list; running it twice would
    // scramble the result again.
    for (Target &t : out.targets)
        if (t.password)
            t.password = ScramblePassword(*t.password, table);
    return out;
}

std::string deviceLabel(const DeviceStrings &list, int device) {
    return platform::visible(platform::toUtf8(list.field(device, Name))) + " (" +
           platform::visible(platform::toUtf8(list.field(device, Address))) + ")";
}

} // namespace session
