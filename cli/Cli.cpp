#include "cli/Cli.h"

#include "cli/Commands.h"
#include "cli/Reach.h"
#include "platform/Ascii.h"
#include "platform/Text.h"
#include "registry/CodecFile.h"
#include "registry/ListFolder.h"
#include "registry/ListRead.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <set>

namespace cli {

// ---------------------------------------------------------------- shared by the commands

std::string shown(const std::string &bytes) {
    return platform::toUtf8(bytes);
}

std::string trimmed(const std::string &s) {
    return std::string(platform::trimBlanks(s));
}

std::string heldBy(const std::string &holder, const std::string &path, const AfterHolder &after) {
    // Anyone who may write the lock file wrote this line: shown as a name is.
    const auto space = holder.rfind(' ');
    const std::string who = space == std::string::npos ? holder : holder.substr(0, space);
    const std::string pid = space == std::string::npos ? "" : holder.substr(space + 1);
    if (who == "Mirvale")
        return "Mirvale has the list " + path + " open" +
               (pid.empty() ? std::string() : " (process " + visible(shown(pid)) + ")") +
               after.program;
    if (!holder.empty())
        return visible(shown(holder)) + " is writing the list " + path + after.named;
    return "another program has the list " + path + " open" + after.unknown;
}

std::string lockRefused(const std::string &lockPath, const std::string &what,
                        const std::string &again) {
    return "the list's lock file " + lockPath + " is " + what +
           ", not a regular file: remove it, then " + again;
}

const QCommandLineOption kCsvOption(QStringLiteral("csv"), QStringLiteral("Print CSV (RFC 4180)."));
const QCommandLineOption kJsonOption(QStringLiteral("json"), QStringLiteral("Print JSON."));

std::optional<Format> outputFormat(Context &context) {
    const bool c = context.parser.isSet(kCsvOption), j = context.parser.isSet(kJsonOption);
    if (c && j) {
        context.error("--csv and --json exclude each other");
        return std::nullopt;
    }
    return c ? Format::Csv : j ? Format::Json : Format::Text;
}

void Context::error(const std::string &utf8) {
    io.err << "mirvalectl: " << utf8 << "\n";
}

void Context::warning(const std::string &utf8) {
    io.err << "mirvalectl: warning: " << utf8 << "\n";
}

std::string Context::listPath() const {
    if (!fileOption.empty())
        return fileOption;
    if (documents) // as the program's menu entry keeps it (the program makes the folder)
        return listfolder::documentsFolder() + "/" + codecfile::kFileName;
    return codecfile::kFileName;
}

std::optional<LoadedList> Context::loadList() {
    LoadedList list;
    list.path = listPath();
    listread::Read read = listread::readAtStart(list.path);
    if (!read.list) {
        error(read.error);
        return std::nullopt;
    }
    for (const std::string &w : read.warnings)
        warning(w);
    list.devices = std::move(*read.list);
    return list;
}

std::optional<std::vector<int>> Context::selectDevices(const DeviceStrings &list,
                                                       const QStringList &arguments) {
    listread::Selection chosen = listread::select(list, arguments);
    for (const std::string &e : chosen.errors)
        error(e);
    if (!chosen.errors.empty())
        return std::nullopt;
    return std::move(chosen.devices);
}

// ---------------------------------------------------------------- the dispatcher

namespace {

constexpr const char *kProgram = "mirvalectl";

const QCommandLineOption kFile(QStringLiteral("file"),
                               QStringLiteral("The device list to use (default: codec.dat in the "
                                              "working directory)."),
                               QStringLiteral("PATH"));
const QCommandLineOption kDocuments(QStringLiteral("documents"),
                                    QStringLiteral("Use the list in the Documents folder's "
                                                   "Mirvale folder, as the program's menu entry "
                                                   "does."));
const QCommandLineOption kHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help."));

std::string overview(const std::vector<std::unique_ptr<Command>> &commands) {
    std::string text = std::string("Usage: ") + kProgram + " COMMAND [options] [arguments]\n" +
                       "       " + kProgram +
                       " --version\n\n"
                       "Answers for a whole fleet of video-conferencing endpoints, from Mirvale's\n"
                       "device list (codec.dat).\n\nCommands:\n";
    std::size_t wide = 0;
    for (const auto &c : commands)
        wide = std::max(wide, std::strlen(c->name()));
    for (const auto &c : commands) {
        text += "  " + std::string(c->name());
        text.append(wide - std::strlen(c->name()) + 2, ' ');
        text += c->summary();
        text += '\n';
    }
    text += std::string("\nEvery command takes --file PATH, --documents and --help.\n"
                        "A DEVICE is its number in the list, its name or its address.\n"
                        "Run '") +
            kProgram + " COMMAND --help' for a command's options.\n";
    return text;
}

std::string commandHelp(const Command &command, const QList<QCommandLineOption> &options) {
    std::string text = std::string("Usage: ") + kProgram + " " + command.name() + " " +
                       command.synopsis() + "\n\n" + command.summary() + "\n\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t wide = 0;
    for (const QCommandLineOption &o : options) {
        std::string names;
        // Appended piece by piece: "text" + a temporary string trips GCC 12's
        // -Wrestrict at -O3 (a false alarm, but the Windows build has -Werror).
        for (const QString &n : o.names()) {
            names += names.empty() ? "" : ", ";
            names += n.size() == 1 ? "-" : "--";
            names += n.toStdString();
        }
        if (!o.valueName().isEmpty()) {
            names += ' ';
            names += o.valueName().toStdString();
        }
        wide = std::max(wide, names.size());
        lines.emplace_back(names, o.description().toStdString());
    }
    for (const auto &[names, description] : lines) {
        text += "  " + names;
        text.append(wide - names.size() + 2, ' ');
        text += description + "\n";
    }
    const std::string details = command.details();
    if (!details.empty())
        text += "\n" + details + (details.back() == '\n' ? "" : "\n");
    return text;
}

int dispatch(const QStringList &arguments, Streams &io) {
    const auto commands = allCommands();
    QStringList rest = arguments.mid(1);

    // Options before the command name: the common ones, --help and --version.
    QString fileBefore;
    bool documentsBefore = false;
    while (!rest.isEmpty() && rest.first().startsWith(QLatin1Char('-'))) {
        const QString a = rest.takeFirst();
        if (a == QLatin1String("--version")) {
            io.out << kProgram << " " << MIRVALE_VERSION << "\n";
            return ExitOk;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            io.out << overview(commands);
            return ExitOk;
        }
        if (a == QLatin1String("--documents")) {
            documentsBefore = true;
        } else if (a == QLatin1String("--file") && !rest.isEmpty()) {
            fileBefore = rest.takeFirst();
        } else if (a.startsWith(QLatin1String("--file="))) {
            fileBefore = a.mid(7);
        } else {
            io.err << kProgram << ": unknown option '" << a.toStdString() << "'\n"
                   << "Run '" << kProgram << " --help' for the commands.\n";
            return ExitUsage;
        }
    }
    if (rest.isEmpty()) {
        io.err << overview(commands);
        return ExitUsage;
    }
    const QString name = rest.takeFirst();
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const auto &c) {
        return name == QLatin1String(c->name());
    });
    if (found == commands.end()) {
        io.err << kProgram << ": unknown command '" << name.toStdString() << "'\n"
               << "Run '" << kProgram << " --help' for the commands.\n";
        return ExitUsage;
    }
    Command &command = **found;

    QCommandLineParser parser;
    QList<QCommandLineOption> options = command.options();
    options << kFile << kDocuments << kHelp;
    parser.addOptions(options);
    rest.prepend(QString::fromLatin1(kProgram) + QLatin1Char(' ') + name);
    if (!parser.parse(rest)) {
        if (command.plugin())
            return pluginUnknown(io, std::string(command.name()) + ": " +
                                         parser.errorText().toStdString());
        io.err << kProgram << " " << command.name() << ": " << parser.errorText().toStdString()
               << "\nRun '" << kProgram << " " << command.name() << " --help' for its options.\n";
        return ExitUsage;
    }
    if (parser.isSet(kHelp)) {
        io.out << commandHelp(command, options);
        return ExitOk;
    }
    Context context(io, parser);
    context.fileOption = (parser.isSet(kFile) ? parser.value(kFile) : fileBefore).toStdString();
    context.documents = documentsBefore || parser.isSet(kDocuments);
    return command.execute(context);
}

} // namespace

int run(const QStringList &arguments, Streams &io) {
    int code = dispatch(arguments, io);
    // Output that did not arrive (a full disk under `export > backup.csv`)
    // must not pass for a result. Nothing is buffered: each write has gone
    // to the system by now.
    if (!io.out.failure().empty()) {
        io.err << kProgram << ": cannot write standard output: " << io.out.failure() << "\n";
        if (code == ExitOk)
            code = ExitFailed;
    }
    return code;
}

} // namespace cli
