#include "cli/Commands.h"

namespace cli {

std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(makeListCommand());
    return all;
}

} // namespace cli
