// mirvalectl health and calls: whether each room can take a call (its
// gatekeeper and SIP registrations) and the calls in progress, read from the
// devices' own "status" and "callinfo all".
#include "cli/Commands.h"
#include "cli/Telnet.h"

#include <memory>

namespace cli {
namespace {

// What both commands do before they talk: the options, the list, the devices.
struct Prepared {
    Format format = Format::Text;
    int jobs = 8;
    int timeoutMs = 10000;
    LoadedList list;
    // Numbers of the chosen devices in the list, the k that DeviceStrings::field takes.
    // devices[i], targets[i] and later run.sessions[i] and run.reads[i] all belong to the same
    // device, so these must keep one order and one length.
    std::vector<int> devices;
    std::vector<Target> targets;
};

std::optional<Prepared> prepare(Context &context) {
    const auto format = outputFormat(context);
    const auto jobs = jobsOption(context);
    const auto timeout = timeoutOption(context);
    if (!format || !jobs || !timeout)
        return std::nullopt;
    auto chosen = choose(context, context.parser.positionalArguments());
    if (!chosen)
        return std::nullopt;
    // Aggregate initialisation: the values must stand in the order in which Prepared declares its
    // fields. jobs and timeoutMs are both int, so swapping them would still compile.
    return Prepared{*format,
                    *jobs,
                    *timeout,
                    std::move(chosen->list),
                    std::move(chosen->devices),
                    std::move(chosen->targets)};
}

const char *const kResults =
    "result is ok, or why not:\n"
    "  no answer         nothing answered the connection in time\n"
    "  refused           the connection failed (port closed, host unreachable)\n"
    "  password refused  the device wants a password that is not stored, or did\n"
    "                    not take the stored one (it is never tried twice)\n"
    "  timed out         connected, but the prompt or a reply did not come\n"
    "  closed            the device closed the connection first\n";

// health and calls: the same options and the same reading of the devices;
// each makes its own rows of what was read.
class ReadingCommand : public Command {
  public:
    const char *synopsis() const override {
        return "[DEVICE...] [--csv|--json] [--jobs N] [--timeout SECONDS]";
    }
    QList<QCommandLineOption> options() const override {
        return {kCsvOption, kJsonOption, kJobsOption, kTimeoutOption, kAcceptNewHostKeysOption};
    }

    // The part both commands share: prepare, read the devices, let the subclass turn each reading
    // into rows, render once at the end. Bad arguments end it before any device is contacted.
    int execute(Context &context) override {
        const auto p = prepare(context);
        if (!p)
            return ExitUsage;
        const HealthRun run = session::readHealth(p->targets, readsStatus(), p->jobs, p->timeoutMs);
        bool allOk = true;
        Table table;
        table.columns = columns();
        // addRows stands left of && because with allOk first the short circuit would skip the rows
        // of every device after the first failure. With results true, false, true, all three calls
        // run and allOk ends false.
        for (std::size_t i = 0; i < p->devices.size(); ++i)
            allOk = addRows(context, table, p->list.devices, p->devices[i], *run.sessions[i],
                            run.reads[i]) &&
                    allOk;
        context.io.out << table.render(p->format);
        return allOk ? ExitOk : ExitFailed;
    }

  protected:
    virtual bool readsStatus() const = 0;
    // Headings in the order in which addRows fills its cells. Change both together: only the
    // position ties a cell to its heading.
    virtual std::vector<std::string> columns() const = 0;
    // The device's rows; false when it could not be read as the command needs.
    virtual bool addRows(Context &context, Table &table, const DeviceStrings &d, int k,
                         const session::Session &s, const Health &read) const = 0;
};

// Gives exactly one row per device, failed or not: a failure shows in the result column, with the
// registration and call cells left empty.
class HealthCommand final : public ReadingCommand {
  public:
    const char *name() const override { return "health"; }
    const char *summary() const override {
        return "Whether each room can take a call: registrations and calls in progress.";
    }
    const char *details() const override {
        // Static because the caller gets a bare pointer, so the joined string has to outlive this
        // call. It is built on the first call and kept.
        static const std::string text =
            std::string(
                "Every device named (all when none is), up to N at once: one connection to its\n"
                "Telnet port (23, or 24 for a RealPresence Group), the stored password sent\n"
                "once when the device asks for it, then \"status\" and, 200 ms after its reply,\n"
                "\"callinfo all\"; over SSH (port 22) for a device set to ssh or ssh-legacy.\n"
                "Nothing is changed on the devices or in the list.\n"
                "\n"
                "Columns: number, name, address, family, gatekeeper, sip, calls, far_sites,\n"
                "result. gatekeeper (H.323) and sip are registered or unregistered as the\n"
                "device reports its gatekeeper and SIP server; empty when it does not report\n"
                "them (a family or software that does not know the command, or does not list\n"
                "the service). calls is the number of sites in the call (0 outside one; empty\n"
                "when not reported), far_sites their names (a site without one by its number),\n"
                "joined by \"; \".\n\n") +
            kResults +
            "\n"
            "Exit: 0 every device was read; 1 some were not; 3 nothing was done (bad\n"
            "arguments, unreadable list or settings file).\n";
        return text.c_str();
    }

  protected:
    bool readsStatus() const override { return true; }
    std::vector<std::string> columns() const override {
        return {"number", "name",  "address",   "family", "gatekeeper",
                "sip",    "calls", "far_sites", "result"};
    }
    bool addRows(Context &context, Table &table, const DeviceStrings &d, int k,
                 const session::Session &s, const Health &read) const override {
        const bool ok = s.outcome() == Outcome::Ok;
        if (!ok)
            reportFailure(context, d, k, s);
        // Stands in for the reading of a device that failed, so that its registration and call
        // cells come out empty even if some reply came in before the connection was lost.
        const Health none;
        const Health &h = ok ? read : none;
        // A service the device did not report gives a null cell, not "unregistered": unknown and
        // unregistered must stay apart in the output.
        auto registration = [&](std::string_view service) {
            const auto r = registered(h, service);
            return r ? Cell::text(registrationWord(r)) : Cell::null();
        };
        // A null pointer means that calls were not reported, an empty list that the device is in
        // no call. So null gives two null cells, an empty list gives calls 0, and a list of two
        // sites gives 2 with both sites in far_sites.
        const auto *in = sites(h);
        table.rows.push_back({Cell::number(std::to_string(k)), Cell::text(shown(d.field(k, Name))),
                              Cell::text(shown(d.field(k, Address))),
                              Cell::text(familyName(d.field(k, ModelCode))),
                              registration("gatekeeper"), registration("sipserver"),
                              in ? Cell::number(std::to_string(in->size())) : Cell::null(),
                              in ? Cell::text(farSiteNames(*in)) : Cell::null(),
                              Cell::text(outcomeWord(s.outcome()))});
        // Only the session's outcome counts here: a device that answered but reported no
        // registrations or calls is still a success, unlike in CallsCommand.
        return ok;
    }
};

// Rows follow the far sites rather than the devices: a device in a call with three sites gives
// three rows, an idle one none. There is no result column, so a failure has to be told by a
// message and the exit code.
class CallsCommand final : public ReadingCommand {
  public:
    const char *name() const override { return "calls"; }
    const char *summary() const override {
        return "Every call in progress across the fleet, one row per far site.";
    }
    const char *details() const override {
        return "Every device named (all when none is), up to N at once: one connection to its\n"
               "Telnet port (or SSH's, as the device is set), the stored password once when\n"
               "the device asks for it, then \"callinfo all\". Nothing is changed on the\n"
               "devices or in the list.\n"
               "\n"
               "One row per site in a call: number, name, address (the device's), far_name,\n"
               "far_number, speed_kbps, direction, type, state (as the device words them).\n"
               "A device outside a call gives no row. A device that could not be read, or\n"
               "does not report its calls (a family or software that does not know the\n"
               "command), is named on stderr with the reason.\n"
               "\n"
               "Exit: 0 every device told its calls; 1 some did not; 3 nothing was done (bad\n"
               "arguments, unreadable list or settings file).\n";
    }

  protected:
    // "status" serves the registration columns, which calls does not have, so it is not asked for.
    bool readsStatus() const override { return false; }
    std::vector<std::string> columns() const override {
        return {"number",     "name",      "address", "far_name", "far_number",
                "speed_kbps", "direction", "type",    "state"};
    }
    bool addRows(Context &context, Table &table, const DeviceStrings &d, int k,
                 const session::Session &s, const Health &read) const override {
        if (s.outcome() != Outcome::Ok) {
            reportFailure(context, d, k, s);
            return false;
        }
        const auto *in = sites(read);
        // The session went well but gave no list of calls. This counts as a failure, because a
        // device without rows would otherwise pass for one outside a call.
        if (!in) {
            context.error(deviceLabel(d, k) +
                          ": does not report its calls (it did not answer \"callinfo all\" "
                          "as these endpoints do)");
            return false;
        }
        for (const reply::FarSite &f : *in) {
            // Speed goes out as a number only if it is all digits: "384" does, "384K" stays text.
            // The empty() test is needed because find_first_not_of returns npos for an empty
            // string too, which would make a number cell without digits.
            const bool digits =
                !f.speed.empty() && f.speed.find_first_not_of("0123456789") == std::string::npos;
            table.rows.push_back({Cell::number(std::to_string(k)),
                                  Cell::text(shown(d.field(k, Name))),
                                  Cell::text(shown(d.field(k, Address))), Cell::text(shown(f.name)),
                                  Cell::text(shown(f.number)),
                                  digits ? Cell::number(f.speed) : Cell::text(shown(f.speed)),
                                  Cell::text(shown(f.direction)), Cell::text(shown(f.type)),
                                  Cell::text(shown(f.state))});
        }
        return true;
    }
};

} // namespace

// The class sits in the unnamed namespace, so other files get the command only through this
// function.
std::unique_ptr<Command> makeHealthCommand() {
    return std::make_unique<HealthCommand>();
}

std::unique_ptr<Command> makeCallsCommand() {
    return std::make_unique<CallsCommand>();
}

} // namespace cli
