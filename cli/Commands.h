/*
 * Declares one factory for each command and the function that gathers their results, so that
 * callers work through the Command interface and the command classes can stay private to their
 * source files.
 */
#pragma once
// Every mirvalectl command, in the order the overview lists them.
#include "cli/Command.h"

#include <memory>
#include <vector>

namespace cli {

std::vector<std::unique_ptr<Command>> allCommands();

// Each factory gives a new object that belongs to the caller.
std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeExportCommand();
std::unique_ptr<Command> makeImportCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makeWatchCommand();
std::unique_ptr<Command> makeCheckCommand();
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeCheckCallCommand();
std::unique_ptr<Command> makeHealthCommand();
std::unique_ptr<Command> makeCallsCommand();
std::unique_ptr<Command> makeCheckHealthCommand();
std::unique_ptr<Command> makeRebootCommand();
std::unique_ptr<Command> makeMessageCommand();
std::unique_ptr<Command> makePasswordCommand();
std::unique_ptr<Command> makeHostKeysCommand();
std::unique_ptr<Command> makeServeCommand();

} // namespace cli
