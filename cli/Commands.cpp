/*
 * Builds one object of each command by calling the factories in turn and hands them all to the
 * caller, who owns them.
 */
#include "cli/Commands.h"

namespace cli {

std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> all;
    // The order of these calls is the order of the result. A factory declared in the header but
    // not called here gives a command that is absent from the list.
    all.push_back(makeListCommand());
    all.push_back(makeExportCommand());
    all.push_back(makeImportCommand());
    all.push_back(makeStatusCommand());
    all.push_back(makeWatchCommand());
    all.push_back(makeCheckCommand());
    all.push_back(makeInfoCommand());
    all.push_back(makeCheckCallCommand());
    all.push_back(makeHealthCommand());
    all.push_back(makeCallsCommand());
    all.push_back(makeCheckHealthCommand());
    all.push_back(makeRebootCommand());
    all.push_back(makeMessageCommand());
    all.push_back(makePasswordCommand());
    all.push_back(makeHostKeysCommand());
    all.push_back(makeServeCommand());
    return all;
}

} // namespace cli
