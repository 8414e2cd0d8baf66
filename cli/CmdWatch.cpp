// mirvalectl watch: the status again and again, one line for each change.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "reach/Fleet.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <cstdio>
#include <thread>

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

const QCommandLineOption kEvery(QStringLiteral("every"),
                                QStringLiteral("Probe every S seconds (default 60)."),
                                QStringLiteral("S"), QStringLiteral("60"));
const QCommandLineOption
    kFailAfter(QStringLiteral("fail-after"),
               QStringLiteral("Offline only after N failed probes in a row (default 3)."),
               QStringLiteral("N"), QStringLiteral("3"));
const QCommandLineOption kLog(QStringLiteral("log"),
                              QStringLiteral("Append each change line to FILE as well."),
                              QStringLiteral("FILE"));
const QCommandLineOption kExec(QStringLiteral("exec"),
                               QStringLiteral("Run PROGRAM for each change, with the name, "
                                              "address, old and new state as its arguments."),
                               QStringLiteral("PROGRAM"));

const char *const kOnline = "Online";
const char *const kOffline = "Offline";

// Local time with its offset from UTC, to the second: 2026-12-16T14:03:07+03:00.
std::string localTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    return now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString() + zone;
}

// The program as --exec names it: a path, or a name found on PATH now, so a
// later change of PATH or of the working folder does not change what runs.
QString findProgram(const QString &program) {
    const bool path = program.contains(QLatin1Char('/'))
#ifdef Q_OS_WIN
                      || program.contains(QLatin1Char('\\')) || program.contains(QLatin1Char(':'))
#endif
        ;
    if (!path)
        return QStandardPaths::findExecutable(program);
    const QFileInfo file(program);
    return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
}

struct Watched {
    int number = 0;
    const char *state = nullptr; // none until the first round
    int failures = 0;            // failed probes in a row
};

class WatchCommand final : public Command {
  public:
    const char *name() const override { return "watch"; }
    const char *summary() const override {
        return "Probe the devices again and again; one line for each change of state.";
    }
    const char *synopsis() const override {
        return "[DEVICE...] [--every S] [--fail-after N] [--log FILE] [--exec PROGRAM]";
    }
    const char *details() const override {
        return "Probes the devices named (every device when none is) as status does, every\n"
               "S seconds, until interrupted (Ctrl+C, SIGINT, SIGTERM; then exit 0). The\n"
               "first round only learns each device's state. After it, a device goes Offline\n"
               "after N failed probes in a row, and Online again at its first answer; each\n"
               "change prints one line, fields separated by a tab:\n"
               "  TIME  NAME  ADDRESS  OLD  NEW\n"
               "TIME is local time with its offset (2026-12-16T14:03:07+03:00); OLD and NEW\n"
               "are Online or Offline. --log appends the same lines to FILE. --exec starts\n"
               "PROGRAM for each change with NAME, ADDRESS, OLD and NEW as its four\n"
               "arguments (no shell) and does not wait for it; one that cannot be started\n"
               "is reported on stderr and the watch goes on.\n"
               "\n"
               "Exit status: 0 when interrupted, 3 nothing watched (a bad option, an\n"
               "unreadable list, an unknown device, a log that cannot be written, a\n"
               "program not found).\n";
    }
    QList<QCommandLineOption> options() const override { return {kEvery, kFailAfter, kLog, kExec}; }

    int execute(Context &context) override {
        const auto every = numberOption(context, kEvery, 0.1, 86400);
        const auto failAfter = numberOption(context, kFailAfter, 1, 1000, true);
        if (!every || !failAfter)
            return ExitUsage;
        m_failAfter = int(*failAfter);
        m_log = context.parser.value(kLog);
        if (!m_log.isEmpty()) {
            QFile log(m_log);
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
                context.error("cannot write to the log " + m_log.toStdString() + ": " +
                              log.errorString().toStdString());
                return ExitUsage;
            }
        }
        if (context.parser.isSet(kExec)) {
            m_program = findProgram(context.parser.value(kExec));
            if (m_program.isEmpty()) {
                context.error("--exec: no program '" + context.parser.value(kExec).toStdString() +
                              "' (not found, or not executable)");
                return ExitUsage;
            }
        }
        const auto list = context.loadList();
        if (!list)
            return ExitUsage;
        const auto chosen =
            context.selectDevices(list->devices, context.parser.positionalArguments());
        if (!chosen)
            return ExitUsage;
        if (chosen->empty()) {
            // Nothing would ever change: a watch that waits for ever says nothing.
            context.error("nothing to watch: the list " + list->path + " has no devices");
            return ExitUsage;
        }
        platform::FleetEcho *echo = openEcho(context);
        if (!echo)
            return ExitUsage;

        m_context = &context;
        m_list = &list->devices;
        std::vector<std::string> addresses;
        for (int k : *chosen) {
            addresses.push_back(m_list->field(k, Address));
            m_watched.push_back({k, nullptr, 0});
        }
        const platform::Interruption interruption;
        const std::atomic<bool> &stop = interruption.requested();
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*every));
        auto roundAt = Clock::now();
        while (!stop) {
            fleet::probe(
                *echo, addresses, fleet::echoSettings(1000), std::chrono::milliseconds(1),
                [this](std::size_t i, const platform::EchoOutcome &o) { update(i, o.answered); },
                &stop);
            roundAt = std::max(roundAt + period, Clock::now());
            while (!stop && Clock::now() < roundAt)
                std::this_thread::sleep_for(std::min<Clock::duration>(
                    roundAt - Clock::now(), std::chrono::milliseconds(100)));
        }
        return ExitOk;
    }

  private:
    void update(std::size_t i, bool answered) {
        Watched &w = m_watched[i];
        const char *was = w.state;
        w.failures = answered ? 0 : w.failures + 1;
        if (!was)
            w.state = answered ? kOnline : kOffline;
        else if (answered)
            w.state = kOnline;
        else if (w.failures >= m_failAfter)
            w.state = kOffline;
        if (was && was != w.state)
            changed(w, was);
    }

    void changed(const Watched &w, const char *was) {
        const std::string &name = m_list->field(w.number, Name);
        const std::string &address = m_list->field(w.number, Address);
        const std::string line = localTimeNow() + "\t" + visible(shown(name)) + "\t" +
                                 visible(shown(address)) + "\t" + was + "\t" + w.state + "\n";
        m_context->io.out << line;
        if (!m_log.isEmpty()) {
            QFile log(m_log);
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append) ||
                log.write(line.data(), qint64(line.size())) != qint64(line.size()) || !log.flush())
                m_context->error("cannot write to the log " + m_log.toStdString() + ": " +
                                 log.errorString().toStdString());
        }
        if (!m_program.isEmpty()) {
            QProcess process;
            process.setProgram(m_program);
            process.setArguments({platform::toDisplay(name), platform::toDisplay(address),
                                  QString::fromLatin1(was), QString::fromLatin1(w.state)});
            if (!process.startDetached())
                m_context->error("cannot run " + m_program.toStdString() + ": " +
                                 process.errorString().toStdString());
        }
    }

    Context *m_context = nullptr;
    const DeviceStrings *m_list = nullptr;
    std::vector<Watched> m_watched;
    int m_failAfter = 3;
    QString m_log, m_program;
};

} // namespace

std::unique_ptr<Command> makeWatchCommand() {
    return std::make_unique<WatchCommand>();
}

} // namespace cli
