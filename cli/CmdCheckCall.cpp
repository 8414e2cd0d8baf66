// mirvalectl check-call: the monitor mode as a monitoring plugin. Two
// statistics replies some seconds apart; the packets lost between them on
// each channel, the worst deciding.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "cli/Telnet.h"
#include "console/Outgoing.h"
#include "session/CallFigures.h"

#include <array>
#include <cmath>

namespace cli {
namespace {

const QCommandLineOption kInterval(QStringLiteral("interval"),
                                   QStringLiteral("Seconds between the two readings (default "
                                                  "5)."),
                                   QStringLiteral("S"), QStringLiteral("5"));
const QCommandLineOption kWarning(QStringList{QStringLiteral("w"), QStringLiteral("warning")},
                                  QStringLiteral("WARNING above this many packets lost on a "
                                                 "channel (default 10)."),
                                  QStringLiteral("PACKETS"), QStringLiteral("10"));
const QCommandLineOption kCritical(QStringList{QStringLiteral("c"), QStringLiteral("critical")},
                                   QStringLiteral("CRITICAL above this many packets lost on a "
                                                  "channel (default 100)."),
                                   QStringLiteral("PACKETS"), QStringLiteral("100"));

class CheckCallCommand final : public Command {
  public:
    const char *name() const override { return "check-call"; }
    const char *summary() const override {
        return "Monitoring plugin: packets lost in the call in progress on a device.";
    }
    const char *synopsis() const override {
        return "DEVICE [--interval S] [-w PACKETS] [-c PACKETS] [--timeout SECONDS]";
    }
    const char *details() const override {
        return "Reads the device's call statistics (\"advnetstats\") twice, S seconds apart, on\n"
               "one connection (the stored password sent once when the device asks for it),\n"
               "and prints one status line, '|' and the performance data:\n"
               "  MIRVALE OK - <name>: no call in progress\n"
               "  MIRVALE OK|WARNING|CRITICAL - <name>: <n> packets lost in <S> s (<channel>)\n"
               "<n> is the most packets lost on one channel (video or audio, receive or\n"
               "transmit) between the readings; a count that went down (a new call) counts\n"
               "from zero. WARNING when <n> is above -w, CRITICAL when above -c. Performance\n"
               "data: <channel>_lost=<n>;<w>;<c>;0 for each channel, then <channel>_kbps=<rate>\n"
               "(kbit/s: a rate the device gives in M is 1000 K, one without a unit kbit/s).\n"
               "Only the device's own \"no call\" answer is no call: an error, statistics cut\n"
               "short or a value that is not one is UNKNOWN.\n"
               "The device is given up after the time-out (default 10 s) for the connection,\n"
               "the login or a reply.\n"
               "\n"
               "Exit: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (the device cannot be reached or\n"
               "read, bad arguments, unreadable list or settings file). Every case prints one\n"
               "status line on stdout, and nothing on stderr.\n";
    }
    bool plugin() const override { return true; }
    QList<QCommandLineOption> options() const override {
        return {kInterval, kWarning, kCritical, kTimeoutOption, kAcceptNewHostKeysOption};
    }

    int execute(Context &context) override {
        PluginLine plugin(context);
        Context &quiet = plugin.quiet();
        const auto interval = numberOption(quiet, kInterval, 0, 3600);
        const auto warnAt = numberOption(quiet, kWarning, 0, 999999, true);
        const auto critAt = numberOption(quiet, kCritical, 0, 999999, true);
        const auto timeout = timeoutOption(quiet);
        if (!interval || !warnAt || !critAt || !timeout)
            return plugin.unknown();
        const auto warn = static_cast<long long>(*warnAt);
        const auto crit = static_cast<long long>(*critAt);
        const auto one = oneTarget(quiet, name());
        if (!one)
            return plugin.unknown();
        const DeviceStrings &d = one->list.devices;
        const int k = one->device;
        const std::string name = pluginText(shown(d.field(k, Name)));

        std::vector<session::Statistics> readings;
        const int pauseMs = int(std::lround(*interval * 1000));
        session::Session talk(one->target.front(),
                              {{console::kAdvnetstats, Await::Statistics, 0},
                               {console::kAdvnetstats, Await::Statistics, std::max(pauseMs, 0)}},
                              *timeout);
        talk.onReply = [&readings](std::size_t, const Reply &r) {
            if (!r.stats)
                return false;
            readings.push_back(*r.stats);
            // Outside a call, or unreadable, one reading says it all.
            return r.stats->kind == session::Statistics::Kind::Figures;
        };
        session::runAll({&talk}, 1);

        auto line = [&](PluginStatus status, const std::string &text) {
            return PluginStatus(pluginLine(context.io, status, name + ": " + text));
        };
        if (talk.outcome() != Outcome::Ok)
            return line(StatusUnknown, std::string(outcomeWord(talk.outcome())) + " (" +
                                           pluginText(talk.detail()) + ")");
        using Kind = session::Statistics::Kind;
        if (readings.empty())
            return line(StatusUnknown, "the device gave no call statistics");
        if (readings.back().kind == Kind::CannotRead)
            return line(StatusUnknown, "cannot read the call statistics (" +
                                           pluginText(readings.back().why) + ")");
        if (readings.back().kind != Kind::Figures)
            return line(StatusOk, "no call in progress");

        const auto &kChannels = session::kChannels;
        const session::CallFigures &first = readings.front().figures;
        const session::CallFigures &second = readings.back().figures;
        std::size_t worst = 0;
        std::array<long long, kChannels.size()> lost{};
        for (std::size_t c = 0; c < kChannels.size(); ++c) {
            // A counter that went down belongs to a new call, which started from zero.
            lost[c] =
                second[c].lost >= first[c].lost ? second[c].lost - first[c].lost : second[c].lost;
            if (lost[c] > lost[worst])
                worst = c;
        }
        const PluginStatus status = lost[worst] > crit   ? StatusCritical
                                    : lost[worst] > warn ? StatusWarning
                                                         : StatusOk;
        std::string perf;
        for (std::size_t c = 0; c < kChannels.size(); ++c)
            perf += std::string(c ? " " : "") + kChannels[c].label +
                    "_lost=" + std::to_string(lost[c]) + ";" + std::to_string(warn) + ";" +
                    std::to_string(crit) + ";0";
        for (std::size_t c = 0; c < kChannels.size(); ++c)
            perf += std::string(" ") + kChannels[c].label +
                    "_kbps=" + session::numberText(second[c].kbps);
        return line(status, std::to_string(lost[worst]) + " packets lost in " +
                                secondsText(*interval) + " s (" + kChannels[worst].spoken + ")|" +
                                perf);
    }
};

} // namespace

std::unique_ptr<Command> makeCheckCallCommand() {
    return std::make_unique<CheckCallCommand>();
}

} // namespace cli
