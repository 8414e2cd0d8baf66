// mirvalectl check-call: the monitor mode as a monitoring plugin. Two
// statistics replies some seconds apart; the packets lost between them on
// each channel, the worst deciding.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "cli/Telnet.h"
#include "console/Outgoing.h"

#include <array>
#include <charconv>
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

enum Status { StatusOk = 0, StatusWarning = 1, StatusCritical = 2, StatusUnknown = 3 };
const char *const kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

struct Channel {
    const char *label;  // the performance data's name
    const char *spoken; // the status line's
};
const std::array<Channel, 4> kChannels{{{"video_rx", "video receive"},
                                        {"video_tx", "video transmit"},
                                        {"audio_rx", "audio receive"},
                                        {"audio_tx", "audio transmit"}}};

// One reading: per channel its loss count and its rate, in kChannels' order.
struct Figures {
    std::array<long long, 4> lost{};
    std::array<std::string, 4> kbps;
};

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// "380 K" (a rate keeps its unit letter): the number alone.
std::optional<std::string> kbps(std::string_view s) {
    s = trimBlanks(s);
    if (!s.empty() && (s.back() == 'K' || s.back() == 'k'))
        s.remove_suffix(1);
    s = trimBlanks(s);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !(v >= 0))
        return std::nullopt;
    return std::string(s);
}

std::optional<Figures> figures(const reply::MonitorFields &m) {
    Figures f;
    const std::string *losses[] = {&m.ver, &m.vet, &m.aer, &m.aet};
    const std::string *rates[] = {&m.vidRecvRate, &m.vidTransRate, &m.audRecvRate, &m.audTransRate};
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        const auto lost = reply::lossCount(*losses[c]);
        const auto rate = kbps(*rates[c]);
        if (!lost || !rate)
            return std::nullopt;
        f.lost[c] = *lost;
        f.kbps[c] = *rate;
    }
    return f;
}

// A plugin's status line is one line, and '|' starts its performance data.
std::string oneLine(std::string s) {
    for (char &c : s)
        if (c == '|' || c == '\r' || c == '\n')
            c = ' ';
    return s;
}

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
               "data: <channel>_lost=<n>;<w>;<c>;0 for each channel, then <channel>_kbps=<rate>.\n"
               "The device is given up after the time-out (default 10 s) for the connection,\n"
               "the login or a reply.\n"
               "\n"
               "Exit: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (the device cannot be reached or\n"
               "read, bad arguments, unreadable list or settings file). Every case prints one\n"
               "status line on stdout, and nothing on stderr.\n";
    }
    bool plugin() const override { return true; }
    QList<QCommandLineOption> options() const override {
        return {kInterval, kWarning, kCritical, kTimeoutOption};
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
        const std::string name = oneLine(shown(d.field(k, Name)));

        std::vector<std::optional<reply::MonitorFields>> readings;
        const int pauseMs = int(std::lround(*interval * 1000));
        session::Session talk(one->target.front(),
                              {{console::kAdvnetstats, Await::Statistics, 0},
                               {console::kAdvnetstats, Await::Statistics, std::max(pauseMs, 0)}},
                              *timeout);
        talk.onReply = [&readings](std::size_t, const Reply &r) {
            readings.push_back(r.stats);
            return r.stats.has_value(); // outside a call one reading says it all
        };
        session::runAll({&talk}, 1);

        auto line = [&](Status status, const std::string &text) {
            context.io.out << "MIRVALE " << kStatusWords[status] << " - " << name << ": " << text
                           << "\n";
            return status;
        };
        if (talk.outcome() != Outcome::Ok)
            return line(StatusUnknown, std::string(outcomeWord(talk.outcome())) + " (" +
                                           oneLine(talk.detail()) + ")");
        if (readings.empty() || !readings.back())
            return line(StatusOk, "no call in progress");

        const auto first = figures(*readings.front());
        const auto second = figures(*readings.back());
        if (!first || !second)
            return line(StatusUnknown, "the call statistics hold a value that is not a number");
        std::size_t worst = 0;
        std::array<long long, 4> lost{};
        for (std::size_t c = 0; c < kChannels.size(); ++c) {
            // A counter that went down belongs to a new call, which started from zero.
            lost[c] = second->lost[c] >= first->lost[c] ? second->lost[c] - first->lost[c]
                                                        : second->lost[c];
            if (lost[c] > lost[worst])
                worst = c;
        }
        const Status status = lost[worst] > crit   ? StatusCritical
                              : lost[worst] > warn ? StatusWarning
                                                   : StatusOk;
        std::string perf;
        for (std::size_t c = 0; c < kChannels.size(); ++c)
            perf += std::string(c ? " " : "") + kChannels[c].label +
                    "_lost=" + std::to_string(lost[c]) + ";" + std::to_string(warn) + ";" +
                    std::to_string(crit) + ";0";
        for (std::size_t c = 0; c < kChannels.size(); ++c)
            perf += std::string(" ") + kChannels[c].label + "_kbps=" + second->kbps[c];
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
