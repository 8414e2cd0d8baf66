// mirvalectl check-health: a room's registrations and calls as a monitoring
// plugin's one line.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "cli/Telnet.h"

#include <memory>

namespace cli {
namespace {

// Checks one device's registrations and calls and reports them as a single plugin line with an
// exit status. The arguments and the target are settled first, then one session reads the device,
// and what it reported is turned into text, a status and performance data. A reading the device
// did not give is kept apart from a negative one all the way through, since the first can end as
// UNKNOWN and the second as CRITICAL.
const QCommandLineOption kExpect(QStringLiteral("expect"),
                                 QStringLiteral("The registrations that must hold: any (default), "
                                                "sip, gatekeeper or both."),
                                 QStringLiteral("WHICH"), QStringLiteral("any"));
// The Telnet commands' --timeout (read by timeoutOption), told as this
// command uses it: a plugin's time-out is the whole check's.
const QCommandLineOption kWholeTimeout(QStringLiteral("timeout"),
                                       QStringLiteral("Give the check up after SECONDS in all, "
                                                      "or a time with its unit (1500ms, 1.5s) "
                                                      "(default 10)."),
                                       QStringLiteral("SECONDS"), QStringLiteral("10"));

class CheckHealthCommand final : public Command {
  public:
    const char *name() const override { return "check-health"; }
    const char *summary() const override {
        return "Monitoring plugin: a room's gatekeeper and SIP registrations and its calls.";
    }
    const char *synopsis() const override {
        return "DEVICE [--expect any|sip|gatekeeper|both] [--timeout SECONDS]";
    }
    const char *details() const override {
        return "Reads the device's \"status\" and, 200 ms after its reply, \"callinfo all\" on\n"
               "one connection (the stored password sent once when the device asks for it),\n"
               "and prints one line, '|' and the performance data:\n"
               "  MIRVALE OK - Hall: gatekeeper registered, SIP unregistered, not in a call|\n"
               "  calls=0;;;0 sip=0 gatekeeper=1\n"
               "OK when the expected registrations hold: any (at least one of those the\n"
               "device reports is registered, so a room that takes calls one way is OK),\n"
               "sip, gatekeeper, or both; CRITICAL when one that is expected and reported is\n"
               "unregistered; UNKNOWN when the device cannot be read or does not report what\n"
               "is expected. The performance data hold only what the device reported.\n"
               "Every problem, bad arguments included, is told on that one line.\n"
               "\n"
               "Exit: 0 OK, 2 CRITICAL, 3 UNKNOWN.\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kExpect, kWholeTimeout, kAcceptNewHostKeysOption};
    }
    bool plugin() const override { return true; }

    // Every return goes through plugin.unknown or pluginLine, so an early exit still answers in
    // the plugin's form. A new failure path must do the same.
    int execute(Context &context) override {
        PluginLine plugin(context);
        Context &quiet = plugin.quiet();

        const QString expect = context.parser.value(kExpect);
        const bool wantSip = expect == QLatin1String("sip") || expect == QLatin1String("both");
        const bool wantGatekeeper =
            expect == QLatin1String("gatekeeper") || expect == QLatin1String("both");
        // An unrecognised word leaves both flags false, just as "any" does, so it has to be told
        // apart here or a typo would be checked as "any". The comparison is case-sensitive: "SIP"
        // is refused.
        if (!wantSip && !wantGatekeeper && expect != QLatin1String("any"))
            return plugin.unknown("--expect takes any, sip, gatekeeper or both, not '" +
                                  expect.toStdString() + "'");
        const auto timeout = timeoutOption(quiet);
        if (!timeout)
            return plugin.unknown();
        // The call to name() has to come before the local variable name below, which hides it.
        const auto one = oneTarget(quiet, name());
        if (!one)
            return plugin.unknown();
        const DeviceStrings &d = one->list.devices;
        const int k = one->device;
        const std::string name = pluginText(shown(d.field(k, Name)));

        // As a plugin's time-out: the whole check, not each wait.
        const HealthRun run = session::readHealth(one->target, true, 1, *timeout, *timeout);
        // talk and h refer into run, so run must live until the line is printed.
        const session::Session &talk = *run.sessions.front();
        if (talk.outcome() != Outcome::Ok)
            return plugin.unknown(name + ": " + outcomeWord(talk.outcome()) + " (" + talk.detail() +
                                  ")");
        const Health &h = run.reads.front();
        const auto gatekeeper = registered(h, "gatekeeper");
        const auto sip = registered(h, "sipserver");
        // Null means the calls were not reported; an empty list means the device is in no call.
        const auto *in = sites(h);

        // Both registrations are told whatever --expect says; it affects the status alone.
        std::string text = "gatekeeper " + (gatekeeper ? registrationWord(gatekeeper)
                                                       : std::string("not reported"));
        text += ", SIP " + (sip ? registrationWord(sip) : std::string("not reported"));
        if (!in)
            text += ", calls not reported";
        else if (in->empty())
            text += ", not in a call";
        else
            text += ", in a call with " + pluginText(farSiteNames(*in));

        PluginStatus status = StatusOk;
        // An empty reading equals neither true nor false, so == false holds only for one reported
        // as unregistered, while !sip below means not reported.
        const bool anyDown = (wantSip && sip == false) || (wantGatekeeper && gatekeeper == false);
        const bool anyMissing = (wantSip && !sip) || (wantGatekeeper && !gatekeeper);
        // A registration known to be down outweighs a missing one: with "both", SIP unregistered
        // and the gatekeeper not reported gives CRITICAL. With "any", one registered is enough,
        // and a lone reported but unregistered one is CRITICAL.
        if (wantSip || wantGatekeeper)
            status = anyDown ? StatusCritical : anyMissing ? StatusUnknown : StatusOk;
        else if (!sip && !gatekeeper)
            status = StatusUnknown;
        else
            status = sip == true || gatekeeper == true ? StatusOk : StatusCritical;

        std::string perf;
        auto add = [&perf](const std::string &item) { perf += (perf.empty() ? "" : " ") + item; };
        // The fields after the value are warning, critical and minimum: no calls gives
        // calls=0;;;0, with no thresholds set.
        if (in)
            add("calls=" + std::to_string(in->size()) + ";;;0");
        if (sip)
            add(std::string("sip=") + (*sip ? "1" : "0"));
        if (gatekeeper)
            add(std::string("gatekeeper=") + (*gatekeeper ? "1" : "0"));
        // The '|' is left out when nothing was reported, so no empty performance section follows
        // the text.
        return pluginLine(context.io, status,
                          name + ": " + text + (perf.empty() ? "" : "|" + perf));
    }
};

} // namespace

// The class is local to this file, so other files can create the command only through this
// function.
std::unique_ptr<Command> makeCheckHealthCommand() {
    return std::make_unique<CheckHealthCommand>();
}

} // namespace cli
