// mirvalectl watch: the status again and again, one line for each change.
#include "cli/Commands.h"
#include "cli/Hooks.h"
#include "cli/Reach.h"
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "reach/Fleet.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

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
// May be given several times; execute() reads it with values(), which keeps the order of the
// command line.
const QCommandLineOption kExecArg(QStringLiteral("exec-arg"),
                                  QStringLiteral("An argument for PROGRAM before the four values "
                                                 "(again for more)."),
                                  QStringLiteral("ARG"));
const QCommandLineOption kExecJobs(QStringLiteral("exec-jobs"),
                                   QStringLiteral("Run PROGRAM at most N times at once; the "
                                                  "rest wait in order (default 8)."),
                                   QStringLiteral("N"), QStringLiteral("8"));
const QCommandLineOption kExecTimeout(QStringLiteral("exec-timeout"),
                                      QStringLiteral("End a run of PROGRAM still going after S "
                                                     "seconds, or a time with its unit (default "
                                                     "30)."),
                                      QStringLiteral("S"), QStringLiteral("30"));

// States are compared by pointer, not by text, so a state must be one of these two constants;
// another literal "Online" could count as a different state.
const char *const kOnline = "Online";
const char *const kOffline = "Offline";

// Local time with its offset from UTC, to the second: 2026-12-16T14:03:07+03:00.
std::string localTime(const QDateTime &now) {
    // Minutes east of UTC, with the sign taken from the whole offset because abs() drops it below.
    // An offset of -12600 s gives -210 and prints as -03:30; one of -1800 s prints as -00:30,
    // whose hour part alone could not show the sign.
    const int offset = now.offsetFromUtc() / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    return now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString() + zone;
}

// The program as --exec names it: a path, or a name found on PATH now, so a
// later change of PATH or of the working folder does not change what runs.
QString findProgram(const QString &program) {
    // Any separator makes it a path, taken relative to the working folder; a bare name is looked
    // up on PATH only.
    const bool path = program.contains(QLatin1Char('/'))
#ifdef Q_OS_WIN
                      || program.contains(QLatin1Char('\\')) || program.contains(QLatin1Char(':'))
#endif
        ;
    if (!path)
        return QStandardPaths::findExecutable(program);
    // An empty result means not found or not executable, the same as findExecutable() gives, so
    // the caller has one case to test.
    const QFileInfo file(program);
    return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
}

// What is remembered of one device from round to round. Its place in m_watched is the position
// that probe reports, while number is its place in the device list.
struct Watched {
    int number = 0;
    const char *state = nullptr; // none until the first round
    int failures = 0;            // failed probes in a row
    bool unresolved = false;     // said so; said again only after it resolved
};

// A change seen during a round, acted on once the round is over.
struct Change {
    // Position in m_watched, not the device's number in the list.
    std::size_t index;
    // Only the old state is kept; changed() reads the new one from the Watched entry, so changes
    // must be acted on before another round can alter it.
    const char *was;
    qint64 at; // ms since the epoch
};

} // namespace

// Gives a reference to one shared function, so assigning through it sets what changed() calls
// before it prints a line. It starts empty, and then changed() skips it.
std::function<void()> &watchChangeDelay() {
    static std::function<void()> delay;
    return delay;
}

namespace {

// Each round runs from probe() through update(), which moves a device's state and queues a Change,
// to changed(), which prints, logs and hands the change to the hooks. The queue keeps output and
// file work out of the time in which answers are measured. The object is filled by execute() and
// nothing there clears m_watched first, so one object serves one run.
class WatchCommand final : public Command {
  public:
    const char *name() const override { return "watch"; }
    const char *summary() const override {
        return "Probe the devices again and again; one line for each change of state.";
    }
    const char *synopsis() const override {
        return "[DEVICE...] [--every S] [--fail-after N] [--log FILE] [--exec PROGRAM "
               "[--exec-arg ARG]... [--exec-jobs N] [--exec-timeout S]]";
    }
    // The figures in this text are typed by hand: 1000 ms stands for kTimeoutMs, 10000 for the
    // limit given to Hooks, and the defaults for those of the options above. Change them together.
    const char *details() const override {
        return "Probes the devices named (every device when none is) as status does, every\n"
               "S seconds, until interrupted (Ctrl+C, SIGINT, SIGTERM; then exit 0). The\n"
               "first round only learns each device's state. After it, a device goes Offline\n"
               "after N failed probes in a row, and Online again at its first answer; each\n"
               "change prints one line, fields separated by a tab:\n"
               "  TIME  NAME  ADDRESS  OLD  NEW\n"
               "TIME is local time with its offset (2026-12-16T14:03:07+03:00); OLD and NEW\n"
               "are Online or Offline. The lines of a round come once its answers are in.\n"
               "--log appends the same lines to FILE.\n"
               "\n"
               "--exec starts PROGRAM for each change (no shell), with the --exec-arg\n"
               "arguments, then NAME, ADDRESS, OLD and NEW as arguments; the same four are in\n"
               "its environment as MIRVALE_NAME, MIRVALE_ADDRESS, MIRVALE_OLD and MIRVALE_NEW\n"
               "(UTF-8). The watch does not wait for it. At most --exec-jobs runs go at once\n"
               "(default 8); the others wait in order (10000 at most; a change beyond that\n"
               "is not run), and a run still going after --exec-timeout seconds (default 30)\n"
               "is ended. What waits, is not run, is ended or cannot start is said on\n"
               "stderr. When the watch ends, runs still waiting are not started, and those\n"
               "running are given their time-out. On Windows a batch file (.bat, .cmd) or\n"
               "cmd.exe is refused as PROGRAM: cmd.exe reads & | < > ^ % in a device name\n"
               "as commands. Give a program, or an interpreter with --exec-arg for its\n"
               "script (--exec powershell.exe --exec-arg -File --exec-arg hook.ps1).\n"
               "\n"
               "A name is looked up for at most 1000 ms each round; one that does not\n"
               "resolve is said on stderr (once, until it resolves again) and counts as a\n"
               "failed probe.\n"
               "\n"
               "Exit status: 0 when interrupted, 3 nothing watched (a bad option, an\n"
               "unreadable list, an unknown device, a log that cannot be written, a\n"
               "program not found or refused).\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kEvery, kFailAfter, kLog, kExec, kExecArg, kExecJobs, kExecTimeout};
    }

    // Whatever can be refused is refused before the first probe, with ExitUsage; once the loop has
    // begun the only way out is the interruption, with ExitOk. A log or hook that fails later is
    // reported and the watch goes on.
    int execute(Context &context) override {
        const auto every = numberOption(context, kEvery, 0.1, 86400);
        const auto failAfter = numberOption(context, kFailAfter, 1, 1000, true);
        const auto execJobs = numberOption(context, kExecJobs, 1, 1000, true);
        // The result is in seconds, as the conversion to milliseconds for Hooks below shows.
        const auto execTimeout = timeOption(context, kExecTimeout, 1000, 0.1, 86400);
        if (!every || !failAfter || !execJobs || !execTimeout)
            return ExitUsage;
        m_failAfter = int(*failAfter);
        m_log = context.parser.value(kLog);
        if (!m_log.isEmpty()) {
            // A trial opening, so that a bad path stops the command now and not at the first
            // change. Append mode leaves earlier lines alone and creates the file if there is
            // none; the handle closes at the end of this block.
            QFile log(m_log);
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
                context.error("cannot write to the log " + m_log.toStdString() + ": " +
                              log.errorString().toStdString());
                return ExitUsage;
            }
        }
        if (context.parser.isSet(kExec)) {
            // Resolved once and kept for all runs, so every change starts the same file.
            m_program = findProgram(context.parser.value(kExec));
            if (m_program.isEmpty()) {
                context.error("--exec: no program '" + context.parser.value(kExec).toStdString() +
                              "' (not found, or not executable)");
                return ExitUsage;
            }
#ifdef Q_OS_WIN
            // Tested on the resolved path, since a bare name shows what kind of file it is only
            // after the lookup on PATH.
            if (readsArgumentsAsCommands(m_program)) {
                context.error("--exec: " + QDir::toNativeSeparators(m_program).toStdString() +
                              " would run through cmd.exe, which reads & | < > ^ % in a device "
                              "name as commands; give a program (.exe), or an interpreter and "
                              "its script: --exec powershell.exe --exec-arg -File --exec-arg "
                              "hook.ps1");
                return ExitUsage;
            }
#endif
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

        // These members point at the caller's context and at a local of this function, so they are
        // good only while execute() runs.
        m_context = &context;
        m_list = &list->devices;
        std::vector<std::string> addresses;
        for (int k : *chosen) {
            addresses.push_back(m_list->field(k, Address));
            // Pushed in step with addresses, so that one position serves both vectors. The null
            // state marks a device whose first result is still to come.
            m_watched.push_back({k, nullptr, 0, false});
        }
        // Stays null without --exec, and m_hooks with it, which changed() and sayHooks() test for.
        // The time-out is scaled before rounding, so 0.1 s becomes 100 ms and not 0.
        std::unique_ptr<Hooks> hooks;
        if (!m_program.isEmpty())
            hooks = std::make_unique<Hooks>(Hooks::Settings{
                m_program, context.parser.values(kExecArg), std::size_t(*execJobs),
                std::chrono::milliseconds(std::llround(*execTimeout * 1000)), 10000});
        m_hooks = hooks.get();
        // Must outlive the loop, because stop is a reference to the flag it hands out.
        const platform::Interruption interruption;
        const std::atomic<bool> &stop = interruption.requested();
        // Goes through a duration of double because --every takes fractions: 0.1 becomes 100 ms in
        // the clock's own ticks.
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*every));
        // When the current round was due. The clock is a steady one, so setting the system time
        // neither skips nor hurries a round.
        auto roundAt = Clock::now();
        while (!stop) {
            std::vector<std::pair<std::size_t, fleet::Unresolved>> unresolved;
            // Starts as true for every device, and only the lookup callback clears an entry; the
            // loop after the probe uses it to tell who resolved this round.
            std::vector<bool> resolved(m_watched.size(), true);
            fleet::probe(
                *echo, addresses, fleet::echoSettings(kTimeoutMs), std::chrono::milliseconds(1),
                [this](std::size_t i, const platform::EchoOutcome &o) { update(i, o.answered); },
                &stop, {},
                [&](std::size_t i, fleet::Unresolved why) {
                    // Only noted here; the warning is printed after the probe, when no answers are
                    // being timed.
                    unresolved.emplace_back(i, why);
                    resolved[i] = false;
                });
            // Nothing of this in the echo's way: its answers are timed as they come.
            for (const auto &[i, why] : unresolved)
                if (!std::exchange(m_watched[i].unresolved, true))
                    context.warning(unresolvedLine(i, why));
            // A device that resolved this round may be warned about again. One that stays
            // unresolved keeps its mark, so three bad rounds in a row give one warning.
            for (std::size_t i = 0; i < m_watched.size(); ++i)
                if (resolved[i])
                    m_watched[i].unresolved = false;
            // The exchange empties m_changes as it is read, so no change is acted on twice.
            for (const Change &c : std::exchange(m_changes, {}))
                changed(c);
            sayHooks();
            // Counts from the time the round was due, so the length of a round does not add to the
            // period. With --every 60, a round due at 0 that takes 5 s is followed by one at 60;
            // if it takes 75 s the next starts at 75 at once, and the missed one is not made up
            // for.
            roundAt = std::max(roundAt + period, Clock::now());
            while (!stop && Clock::now() < roundAt) {
                // Sleeps in pieces of at most 100 ms, so an interruption or a message from a hook
                // waits no longer than that even when the period is a day. If the time passes
                // between the test and this line the duration is negative, and sleep_for returns
                // at once.
                std::this_thread::sleep_for(std::min<Clock::duration>(
                    roundAt - Clock::now(), std::chrono::milliseconds(100)));
                sayHooks();
            }
        }
        // finish() comes before the last sayHooks(), so that what it reports about the remaining
        // runs is still printed.
        if (hooks) {
            hooks->finish();
            sayHooks();
        }
        return ExitOk;
    }

  private:
    static constexpr int kTimeoutMs = 1000;

    // Takes one result into the device's state. With --fail-after 3, an Online device that fails
    // twice stays Online, and the third failure in a row makes it Offline; an answer in between
    // sets the count back to 0. From Offline, one answer is enough.
    void update(std::size_t i, bool answered) {
        Watched &w = m_watched[i];
        const char *was = w.state;
        w.failures = answered ? 0 : w.failures + 1;
        // The first result is taken as it is, without waiting for m_failAfter failures, since
        // there is no earlier state to hold on to.
        if (!was)
            w.state = answered ? kOnline : kOffline;
        else if (answered)
            w.state = kOnline;
        else if (w.failures >= m_failAfter)
            w.state = kOffline;
        // A null was means the first result, which is learned without a line. Further failures of
        // an Offline device leave the pointer the same, so they queue nothing. The time is taken
        // now because the line is printed later.
        if (was && was != w.state)
            m_changes.push_back({i, was, QDateTime::currentMSecsSinceEpoch()});
    }

    std::string unresolvedLine(std::size_t i, fleet::Unresolved why) const {
        const std::string &address = m_list->field(m_watched[i].number, Address);
        return visible(shown(m_list->field(m_watched[i].number, Name))) + " (" +
               visible(shown(address)) + "): " + unresolvedText(address, why, kTimeoutMs);
    }

    // Acts on one queued change: first the line on stdout, then the log, then the hook. A log that
    // cannot be written does not keep the hook from running.
    void changed(const Change &c) {
        const Watched &w = m_watched[c.index];
        if (watchChangeDelay())
            watchChangeDelay()();
        const std::string &name = m_list->field(w.number, Name);
        const std::string &address = m_list->field(w.number, Address);
        // Uses the time stored with the change, not the present, so a slow round or slow output
        // does not shift it.
        const std::string line = localTime(QDateTime::fromMSecsSinceEpoch(c.at)) + "\t" +
                                 visible(shown(name)) + "\t" + visible(shown(address)) + "\t" +
                                 c.was + "\t" + w.state + "\n";
        m_context->io.out << line;
        if (!m_log.isEmpty()) {
            // Opened anew for each line, so a log that was moved or removed during the watch is
            // created again at the same path.
            QFile log(m_log);
            // The flush is part of the test because QFile buffers: a full disk may show up only
            // there, after write() has accepted the whole line.
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append) ||
                log.write(line.data(), qint64(line.size())) != qint64(line.size()) || !log.flush())
                m_context->error("cannot write to the log " + m_log.toStdString() + ": " +
                                 log.errorString().toStdString());
        }
        // The hook gets the shown() text without the visible() step that the printed line goes
        // through.
        if (m_hooks)
            m_hooks->add(shown(name), shown(address), c.was, w.state);
    }

    // Passes on what the hooks have to say. It is called after each round, during the wait and
    // after finish(), so the messages are printed from the loop and not in the middle of a change
    // line.
    void sayHooks() {
        if (m_hooks)
            for (const std::string &line : m_hooks->takeMessages())
                m_context->error(line);
    }

    Context *m_context = nullptr;
    const DeviceStrings *m_list = nullptr;
    // One entry for each chosen device, never reordered, since probe's positions and Change::index
    // both point into it.
    std::vector<Watched> m_watched;
    std::vector<Change> m_changes;
    // Not owned; the unique_ptr in execute() is the owner. Null when no program was given.
    Hooks *m_hooks = nullptr;
    int m_failAfter = 3;
    QString m_log, m_program;
};

} // namespace

std::unique_ptr<Command> makeWatchCommand() {
    return std::make_unique<WatchCommand>();
}

} // namespace cli
