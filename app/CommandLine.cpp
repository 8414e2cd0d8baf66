#include "app/CommandLine.h"

#include "platform/System.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdlib>

namespace commandline {

namespace {

constexpr int kUsageError = 2;

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{"h", "help", "?"}, "Displays this help."};
    QCommandLineOption version{{"v", "version"}, "Displays version information."};
    QCommandLineOption documents{
        "documents", "Work in the folder Mirvale of the user's documents folder, made on first "
                     "start, instead of the working folder (the menu entry starts the program "
                     "this way)."};
    QCommandLineOption reportStartup{
        "report-startup", "Print a line when the main window is shown and one when the rest is "
                          "ready, then end, leaving the list as it is (for start-up "
                          "measurements)."};
    QCommandLineOption reportSweep{
        "report-sweep", "Once the main window is shown, check every device of the list as the "
                        "sweep button does, print each address and its status, then end, "
                        "leaving the list as it is (for checks of an installed program)."};

    // Help without --help-all: the toolkit's own options are not ours to list.
    Parser() {
        parser.setApplicationDescription(
            "Checks and controls a fleet of video-conferencing endpoints.\n"
            "The list of devices is the file codec.dat in the working folder.");
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(documents);
        parser.addOption(reportStartup);
        parser.addOption(reportSweep);
    }

    // --help or --version: printed, the program ends well.
    std::optional<int> answer() {
        if (parser.isSet(help)) {
            platform::tellCommandLine(parser.helpText().toStdString(), false);
            return EXIT_SUCCESS;
        }
        if (parser.isSet(version)) {
            platform::tellCommandLine((QCoreApplication::applicationName() + " " +
                                       QCoreApplication::applicationVersion() + "\n")
                                          .toStdString(),
                                      false);
            return EXIT_SUCCESS;
        }
        return std::nullopt;
    }
};

void name() {
    QCoreApplication::setApplicationName(QStringLiteral("Mirvale"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRVALE_VERSION));
}

} // namespace

std::optional<int> answerAlone(int argc, char **argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    {
        Parser p;
        p.parser.parse(arguments);
        if (!p.parser.isSet(p.help) && !p.parser.isSet(p.version))
            return std::nullopt;
    }
    // The application object that the help text names the program by; a core
    // one, which needs no display.
    QCoreApplication app(argc, argv);
    name();
    Parser p;
    p.parser.parse(QCoreApplication::arguments());
    return p.answer();
}

std::optional<Options> read(const QStringList &arguments, int &exitCode) {
    name();
    Parser p;
    QString wrong = p.parser.parse(arguments) ? QString() : p.parser.errorText();
    if (wrong.isEmpty() && !p.parser.positionalArguments().isEmpty())
        wrong = QStringLiteral("Unexpected argument '%1'.").arg(p.parser.positionalArguments()[0]);
    if (!wrong.isEmpty()) {
        const QString program = QStringLiteral("mirvale");
        platform::tellCommandLine(
            (program + ": " + wrong + "\nTry '" + program + " --help' for more information.\n")
                .toStdString(),
            true);
        exitCode = kUsageError;
        return std::nullopt;
    }
    Options o;
    o.documents = p.parser.isSet(p.documents);
    o.reportStartup = p.parser.isSet(p.reportStartup);
    o.reportSweep = p.parser.isSet(p.reportSweep);
    return o;
}

} // namespace commandline
