#pragma once
// One mirvalectl subcommand: its options, its help and what it does. Every
// command also takes --file, --documents and --help (Context adds them).
#include "cli/Output.h"
#include "cli/Table.h"
#include "registry/DeviceList.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Exit codes shared by every command; a command may add its own meanings
// (the monitoring checks use 0 to 3 as plugins do).
enum Exit : int {
    ExitOk = 0,
    ExitFailed = 1, // ran, but something did not work (a device offline, a row refused)
    ExitUsage = 3,  // nothing done: bad arguments, unreadable list
};

class Context;

class Command {
  public:
    virtual ~Command() = default;
    virtual const char *name() const = 0;
    // One line for the overview of all commands.
    virtual const char *summary() const = 0;
    // The usage line after "mirvalectl <name> ", e.g. "[DEVICE...] [--csv|--json]".
    virtual const char *synopsis() const = 0;
    // Text after the option list in --help: defaults, time-outs, exit codes.
    virtual const char *details() const { return ""; }
    // The command's own options, in the order --help lists them.
    virtual QList<QCommandLineOption> options() const = 0;
    // A monitoring plugin: every problem, its options' too, is its one
    // UNKNOWN status line on stdout (exit 3).
    virtual bool plugin() const { return false; }
    virtual int execute(Context &context) = 0;
};

// The list as a command reads it.
struct LoadedList {
    DeviceStrings devices;
    std::string path; // as given or defaulted, for messages
};

class Context {
  public:
    Context(Streams &io, QCommandLineParser &parser) : io(io), parser(parser) {}

    Streams &io;
    QCommandLineParser &parser;

    // The codec.dat that --file or --documents names, else the working
    // directory's (UTF-8 path).
    std::string listPath() const;
    // Reads the list; a missing file is an empty list, as in the program. On
    // failure prints why and returns nothing (the caller exits with ExitUsage).
    std::optional<LoadedList> loadList();

    // The devices that the arguments name (each a number, name or address),
    // in the order named, or every device when there are none. Prints what
    // cannot be matched and returns nothing then.
    std::optional<std::vector<int>> selectDevices(const DeviceStrings &list,
                                                  const QStringList &arguments);

    // "mirvalectl: <text>" on stderr.
    void error(const std::string &utf8);
    void warning(const std::string &utf8);

    std::string fileOption; // set by the dispatcher from --file
    bool documents = false; // --documents
};

// The output formats every listing command offers.
extern const QCommandLineOption kCsvOption;
extern const QCommandLineOption kJsonOption;
// --csv or --json or neither (text); both at once is refused with a message.
std::optional<Format> outputFormat(Context &context);

// The list's text for output (UTF-8).
std::string shown(const std::string &bytes);
// A value an endpoint gave, without the blanks and line ends around it.
std::string trimmed(const std::string &s);
using ::familyName;

// Who holds a list's lock (its holder line, "Mirvale 1234"), in a sentence,
// followed by what to do once that holder is done, by kind of holder.
struct AfterHolder {
    const char *program = ""; // the program has it open
    const char *named = "";   // another named writer
    const char *unknown = ""; // a holder that left no name
};
std::string heldBy(const std::string &holder, const std::string &path,
                   const AfterHolder &after = {});
// A lock file that is no regular file (`what` it is), and that removing it,
// then `again`, is the way on.
std::string lockRefused(const std::string &lockPath, const std::string &what,
                        const std::string &again);

} // namespace cli
