// mirvalectl status: one echo to each device, all of them in flight at once.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "reach/Fleet.h"

#include <algorithm>
#include <cmath>

namespace cli {
namespace {

// The default stands twice, in the help text and as the value the parser falls back to, so a
// change must touch both. The same holds for kInterval.
const QCommandLineOption
    kTimeout(QStringLiteral("timeout"),
             QStringLiteral("Wait MS milliseconds for each answer, or a time with its unit "
                            "(1500ms, 1.5s) (default 1000)."),
             QStringLiteral("MS"), QStringLiteral("1000"));
const QCommandLineOption
    kInterval(QStringLiteral("interval"),
              QStringLiteral("Send no two requests closer than this (default 1; 0 for no pause)."),
              QStringLiteral("MS"), QStringLiteral("1"));

// Keeps no fields: all that a run needs lives in locals of execute(), which the probe's callbacks
// fill by reference.
class StatusCommand final : public Command {
  public:
    const char *name() const override { return "status"; }
    const char *summary() const override {
        return "Probe the devices all at once: Online or Offline, round-trip time.";
    }
    const char *synopsis() const override {
        return "[DEVICE...] [--csv|--json] [--timeout MS] [--interval MS]";
    }
    const char *details() const override {
        return "One ICMP echo to each device named (every device when none is), as the\n"
               "program's sweep sends it (56 bytes, TTL 64), but all of them in flight at\n"
               "once. Columns: number, name, address, family, state (Online or Offline),\n"
               "rtt_ms (the round-trip time, empty when Offline). A name is looked up for\n"
               "at most the time-out; one that does not resolve is Offline and said on\n"
               "stderr.\n"
               "\n"
               "Exit status: 0 every device answered, 1 some did not, 3 nothing probed\n"
               "(a bad option, an unreadable list, an unknown device).\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kCsvOption, kJsonOption, kTimeout, kInterval};
    }

    // Options, list, device names and the echo are settled in that order before the first request
    // goes out, so each early return can give ExitUsage, which promises that nothing was done.
    int execute(Context &context) override {
        const auto format = outputFormat(context);
        if (!format)
            return ExitUsage;
        const auto timeout = timeOption(context, kTimeout, 1, 1, 60000, true);
        const auto interval = numberOption(context, kInterval, 0, 60000);
        if (!timeout || !interval)
            return ExitUsage;
        const auto list = context.loadList();
        if (!list)
            return ExitUsage;
        const DeviceStrings &d = list->devices;
        const auto chosen = context.selectDevices(d, context.parser.positionalArguments());
        if (!chosen)
            return ExitUsage;
        platform::FleetEcho *echo = openEcho(context);
        if (!echo)
            return ExitUsage;

        // Filled in the order of chosen, so position i means the same device in chosen, addresses
        // and outcomes. The callbacks report by that position, not by the device's number.
        std::vector<std::string> addresses;
        for (int k : *chosen)
            addresses.push_back(d.field(k, Address));
        // Sized before the probe so that a callback can assign to its own slot, in whatever order
        // the answers come in.
        std::vector<platform::EchoOutcome> outcomes(addresses.size());
        std::vector<std::pair<std::size_t, fleet::Unresolved>> unresolved;
        // The interval is in milliseconds and may be a fraction, so it is scaled before rounding:
        // 0.5 becomes 500 microseconds, where a cast to whole milliseconds would give no pause.
        // The lambdas write to locals that are read right after this call, so no callback may come
        // later than its return.
        fleet::probe(
            *echo, addresses, fleet::echoSettings(int(*timeout)),
            std::chrono::microseconds(std::llround(*interval * 1000)),
            [&](std::size_t i, const platform::EchoOutcome &o) { outcomes[i] = o; }, nullptr, {},
            [&](std::size_t i, fleet::Unresolved why) { unresolved.emplace_back(i, why); });
        // Pairs compare by position first, so the warnings follow the order of the chosen devices
        // and not the order in which lookups failed.
        std::sort(unresolved.begin(), unresolved.end());
        for (const auto &[i, why] : unresolved) {
            // From position to device number: with devices 7 and 3 chosen in that order, i = 0
            // gives k = 7.
            const int k = (*chosen)[i];
            context.warning(visible(shown(d.field(k, Name))) + " (" +
                            visible(shown(d.field(k, Address))) +
                            "): " + unresolvedText(d.field(k, Address), why, int(*timeout)));
        }

        Table table;
        table.columns = {"number", "name", "address", "family", "state", "rtt_ms"};
        // Starts true and can only fall to false, so with no devices at all the table has no rows
        // and the exit status is ExitOk.
        bool allOnline = true;
        for (std::size_t i = 0; i < chosen->size(); ++i) {
            const int k = (*chosen)[i];
            const platform::EchoOutcome &o = outcomes[i];
            allOnline = allOnline && o.answered;
            // One cell for each entry of table.columns, in the same order. A device that did not
            // answer gets a null cell for rtt_ms, since a 0 would read as a measured time.
            table.rows.push_back({Cell::number(std::to_string(k)),
                                  Cell::text(shown(d.field(k, Name))),
                                  Cell::text(shown(d.field(k, Address))),
                                  Cell::text(familyName(d.field(k, ModelCode))),
                                  Cell::text(o.answered ? "Online" : "Offline"),
                                  o.answered ? Cell::number(millis(o.rttMs)) : Cell::null()});
        }
        context.io.out << table.render(*format);
        return allOnline ? ExitOk : ExitFailed;
    }
};

} // namespace

std::unique_ptr<Command> makeStatusCommand() {
    return std::make_unique<StatusCommand>();
}

} // namespace cli
