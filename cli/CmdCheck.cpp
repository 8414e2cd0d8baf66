// mirvalectl check: one device in the form of a monitoring plugin.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "reach/Fleet.h"

namespace cli {
namespace {

const QCommandLineOption kWarning(QStringList{QStringLiteral("w"), QStringLiteral("warning")},
                                  QStringLiteral("WARNING from this round-trip average (ms) or "
                                                 "packet loss on (default 100,20%)."),
                                  QStringLiteral("RTA,PL%"), QStringLiteral("100,20%"));
const QCommandLineOption kCritical(QStringList{QStringLiteral("c"), QStringLiteral("critical")},
                                   QStringLiteral("CRITICAL from this round-trip average (ms) or "
                                                  "packet loss on (default 500,60%)."),
                                   QStringLiteral("RTA,PL%"), QStringLiteral("500,60%"));
const QCommandLineOption kPackets(QStringList{QStringLiteral("p"), QStringLiteral("packets")},
                                  QStringLiteral("Send this many echoes (default 5)."),
                                  QStringLiteral("PACKETS"), QStringLiteral("5"));

// Echoes go out 200 ms apart: the shortest interval an unprivileged ping lets
// a user choose, so an endpoint sees nothing it would not see from a ping
// tool, and five of them take under two seconds even when none is answered,
// well inside a monitoring system's time limit for a check.
constexpr auto kSpacing = std::chrono::milliseconds(200);
constexpr int kTimeoutMs = 1000; // the sweep's own

struct Threshold {
    double rta = 0; // ms
    int pl = 0;     // percent
};

// "RTA,PL%" as the common ping check reads it: a round-trip average in ms and
// a whole percentage, its "%" optional.
std::optional<Threshold> threshold(const QString &text) {
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    QString loss = text.mid(comma + 1);
    if (loss.endsWith(QLatin1Char('%')))
        loss.chop(1);
    const auto rta = decimal(text.left(comma));
    const auto pl = decimal(loss);
    if (!rta || !pl || *pl > 100 || *pl != double(int(*pl)))
        return std::nullopt;
    return Threshold{*rta, int(*pl)};
}

class CheckCommand final : public Command {
  public:
    const char *name() const override { return "check"; }
    const char *summary() const override {
        return "Check one device as a monitoring plugin: one status line, exit 0 to 3.";
    }
    const char *synopsis() const override {
        return "DEVICE [-w RTA,PL%] [-c RTA,PL%] [-p PACKETS]";
    }
    const char *details() const override {
        return "Sends PACKETS ICMP echoes (56 bytes, TTL 64) to the device, 200 ms apart,\n"
               "each answered within 1000 ms or lost, then prints one line:\n"
               "  MIRVALE STATE - NAME ADDRESS: rta MS ms, lost N%|rta=MSms;W;C;0 "
               "pl=N%;W;C;0;100\n"
               "rta is the average round-trip time of the answered echoes (\"-\" when none\n"
               "was answered; U in the performance data). CRITICAL when the loss or the\n"
               "average reaches the -c values, else WARNING when it reaches the -w values,\n"
               "else OK. The name is looked up once, for at most 1000 ms.\n"
               "\n"
               "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN: nothing could be\n"
               "checked (bad arguments, an unreadable list, an unknown device, no echo\n"
               "facility, a name that does not resolve to an IPv4 address in time, an IPv6\n"
               "address). Every case prints one status line on stdout.\n";
    }
    bool plugin() const override { return true; }
    QList<QCommandLineOption> options() const override { return {kWarning, kCritical, kPackets}; }

    int execute(Context &context) override {
        PluginLine plugin(context);
        Context &quiet = plugin.quiet();
        const auto unknown = [&](std::string why) { return plugin.unknown(std::move(why)); };

        const auto warning = threshold(context.parser.value(kWarning));
        const auto critical = threshold(context.parser.value(kCritical));
        if (!warning)
            return unknown("-w takes RTA,PL% (e.g. 100,20%), not '" +
                           context.parser.value(kWarning).toStdString() + "'");
        if (!critical)
            return unknown("-c takes RTA,PL% (e.g. 500,60%), not '" +
                           context.parser.value(kCritical).toStdString() + "'");
        if (warning->rta > critical->rta || warning->pl > critical->pl)
            return unknown("the -w values must not exceed the -c values");
        const auto packets = numberOption(quiet, kPackets, 1, 100, true);
        if (!packets)
            return unknown({});
        const QStringList named = context.parser.positionalArguments();
        if (named.size() != 1)
            return unknown("check takes one DEVICE");
        const auto list = quiet.loadList();
        if (!list)
            return unknown({});
        const auto chosen = quiet.selectDevices(list->devices, named);
        if (!chosen)
            return unknown({});
        platform::FleetEcho *echo = openEcho(quiet);
        if (!echo)
            return unknown({});

        const std::string &name = list->devices.field(chosen->front(), Name);
        const std::string &address = list->devices.field(chosen->front(), Address);
        const std::string device = shown(name) + " " + shown(address);
        // Looked up once, not once an echo, and no longer than an echo waits:
        // without an address nothing was checked.
        fleet::Unresolved why = fleet::Unresolved::NotFound;
        const auto target =
            fleet::resolveWithin(address, std::chrono::milliseconds(kTimeoutMs), why);
        if (!target)
            return unknown(device + ": cannot check: " + unresolvedText(address, why, kTimeoutMs));
        const int sent = int(*packets);
        int received = 0;
        double total = 0;
        echo->run(std::vector<std::uint32_t>(std::size_t(sent), *target),
                  fleet::echoSettings(kTimeoutMs), kSpacing,
                  [&](std::size_t, const platform::EchoOutcome &o) {
                      if (o.answered) {
                          ++received;
                          total += o.rttMs;
                      }
                  });
        const int lost = 100 * (sent - received) / sent;
        const double rta = received ? total / received : 0;
        const PluginStatus state =
            lost >= critical->pl || (received && rta >= critical->rta) ? StatusCritical
            : lost >= warning->pl || (received && rta >= warning->rta) ? StatusWarning
                                                                       : StatusOk;
        return pluginLine(context.io, state,
                          pluginText(shown(name)) + " " + pluginText(shown(address)) + ": rta " +
                              (received ? millis(rta) : "-") + " ms, lost " + std::to_string(lost) +
                              "%|rta=" + (received ? millis(rta) + "ms" : "U") + ";" +
                              millis(warning->rta) + ";" + millis(critical->rta) +
                              ";0 pl=" + std::to_string(lost) + "%;" + std::to_string(warning->pl) +
                              ";" + std::to_string(critical->pl) + ";0;100");
    }
};

} // namespace

std::unique_ptr<Command> makeCheckCommand() {
    return std::make_unique<CheckCommand>();
}

} // namespace cli
