#pragma once
// The program's options, read with Qt's command-line parser.
#include <QStringList>
#include <optional>

namespace commandline {

struct Options {
    bool documents = false;     // work in Documents/Mirvale
    bool reportStartup = false; // say when the window is up and the rest ready, then end
    bool reportSweep = false;   // sweep the list, print each status, then end
};

// What needs no window and no display, answered before the toolkit starts:
// --help and --version print and give the exit code; otherwise nothing.
std::optional<int> answerAlone(int argc, char **argv);

// The options, from the arguments once the toolkit has taken its own
// (-platform and the like). A wrong one, or an argument (the program takes
// none), is told on standard error, with the exit code in `exitCode`.
std::optional<Options> read(const QStringList &arguments, int &exitCode);

} // namespace commandline
