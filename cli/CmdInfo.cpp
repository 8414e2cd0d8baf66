// mirvalectl info: model, serial number and software version of each device,
// read as the console's information mode reads them.
#include "cli/Commands.h"
#include "cli/ListReport.h"
#include "cli/Telnet.h"
#include "console/Outgoing.h"
#include "registry/ListLock.h"
#include "registry/ListWrite.h"

#include <memory>

namespace cli {
namespace {

const QCommandLineOption kNoStore(QStringLiteral("no-store"),
                                  QStringLiteral("Do not store the models read in the list."));

// What one device answered. The strings stay empty when no usable reply came, and store() takes an
// empty model as nothing to store.
struct Read {
    std::string model, serial, version;
};

// Reads all the devices, prints the table and then, as a separate step, writes new models to the
// list. Since storing comes last, the list is not held locked while slow devices are waited for.
class InfoCommand final : public Command {
  public:
    const char *name() const override { return "info"; }
    const char *summary() const override {
        return "Read model, serial number and software version over Telnet or SSH.";
    }
    const char *synopsis() const override {
        return "[DEVICE...] [--csv|--json] [--jobs N] [--no-store] [--timeout SECONDS]";
    }
    const char *details() const override {
        return "Every device named (all when none is), up to N at once: one connection to its\n"
               "Telnet port (23, or 24 for a RealPresence Group), the stored password sent\n"
               "once when the device asks for it, then \"whoami\"; a device set to ssh or\n"
               "ssh-legacy is reached on port 22 instead, the stored password logging its user\n"
               "in (see hostkeys for its host key). A device that does not answer\n"
               "is given up after the time-out (default 10 s) and never holds up the others.\n"
               "\n"
               "Columns: number, name, address, family, model, serial, version, result.\n"
               "result is ok, or why not:\n"
               "  no answer         nothing answered the connection in time\n"
               "  refused           the connection failed (port closed, host unreachable)\n"
               "  password refused  the device wants a password that is not stored, or did\n"
               "                    not take the stored one (it is never tried twice)\n"
               "  timed out         connected, but the prompt or the reply did not come\n"
               "  closed            the device closed the connection first\n"
               "\n"
               "The model read is stored in the list as the console stores it, unless\n"
               "--no-store is given; while Mirvale has the list open it is not stored, and\n"
               "a message says so. Stored passwords are read back with the table in Mirvale's\n"
               "settings file (mirvale.conf in the Mirvale folder of the user's settings).\n"
               "\n"
               "Exit: 0 every device answered (and its model was stored); 1 some did not, or\n"
               "the models could not be stored; 3 nothing was done (bad arguments, unreadable\n"
               "list or settings file).\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kCsvOption, kJsonOption,    kJobsOption,
                kNoStore,   kTimeoutOption, kAcceptNewHostKeysOption};
    }

    int execute(Context &context) override {
        const auto format = outputFormat(context);
        const auto jobs = jobsOption(context);
        const auto timeout = timeoutOption(context);
        if (!format || !jobs || !timeout)
            return ExitUsage;
        const auto chosen = choose(context, context.parser.positionalArguments());
        if (!chosen)
            return ExitUsage;
        // list, d and devices refer into chosen, which therefore has to stay alive and unchanged
        // to the end of this method.
        const LoadedList *list = &chosen->list;
        const DeviceStrings &d = list->devices;
        const std::vector<int> *devices = &chosen->devices;

        // sessions owns the objects, all holds plain pointers to them for runAll. The pointers
        // stay good while sessions grows, because each Session lives on the heap and only its
        // unique_ptr is moved.
        std::vector<std::unique_ptr<session::Session>> sessions;
        std::vector<session::Session *> all;
        // Sized before the loop and not resized after: the callbacks hold a reference to this
        // vector, and each writes only the element of its own device.
        std::vector<Read> reads(devices->size());
        for (std::size_t i = 0; i < devices->size(); ++i) {
            auto s = std::make_unique<session::Session>(chosen->targets[i], session::infoSteps(),
                                                        *timeout);
            // The callback runs later, in runAll, so i is captured by value: the loop variable is
            // gone by then. reads outlives the run and can be captured by reference.
            s->onReply = [&reads, i](std::size_t, const Reply &r) {
                if (r.info)
                    reads[i] = {r.info->modelText, trimmed(r.info->serial),
                                trimmed(r.info->version)};
                return true;
            };
            all.push_back(s.get());
            sessions.push_back(std::move(s));
        }
        session::runAll(all, *jobs);

        bool allOk = true;
        Table table;
        table.columns = {"number", "name",   "address", "family",
                         "model",  "serial", "version", "result"};
        for (std::size_t i = 0; i < devices->size(); ++i) {
            const int k = (*devices)[i];
            const session::Session &s = *sessions[i];
            const bool ok = s.outcome() == Outcome::Ok;
            if (!ok) {
                allOk = false;
                reportFailure(context, d, k, s);
            }
            // The model, serial and version cells are blank unless the session ended well, even
            // when a reply had already filled reads[i]. store() applies the same test.
            table.rows.push_back({Cell::number(std::to_string(k)),
                                  Cell::text(shown(d.field(k, Name))),
                                  Cell::text(shown(d.field(k, Address))),
                                  Cell::text(familyName(d.field(k, ModelCode))),
                                  Cell::text(ok ? shown(reads[i].model) : std::string()),
                                  Cell::text(ok ? shown(reads[i].serial) : std::string()),
                                  Cell::text(ok ? shown(reads[i].version) : std::string()),
                                  Cell::text(outcomeWord(s.outcome()))});
        }
        // Printed before storing, so a busy or unwritable list does not cost the user the table.
        context.io.out << table.render(*format);

        // Starts as true so that --no-store does not count as a failure to store.
        bool stored = true;
        if (!context.parser.isSet(kNoStore))
            stored = store(context, *list, *devices, sessions, reads);
        return allOk && stored ? ExitOk : ExitFailed;
    }

  private:
    // The console keeps an empty model from replacing a stored one; so do we.
    // The list is read again under the lock, and a device is changed only where
    // its number still names the same device.
    static bool store(Context &context, const LoadedList &list, const std::vector<int> &devices,
                      const std::vector<std::unique_ptr<session::Session>> &sessions,
                      const std::vector<Read> &reads) {
        // A model to write, with the name, address and model code the device had when the list was
        // loaded. These three are compared with the list as it is under the lock, to see whether
        // the number still means the same device.
        struct Change {
            int device;
            std::string name, address, code, model;
        };
        std::vector<Change> changes;
        const DeviceStrings &d = list.devices;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const int k = devices[i];
            // An entry is made only if the session ended well, the model is not empty and it
            // differs from the one in the list as loaded.
            if (sessions[i]->outcome() == Outcome::Ok && !reads[i].model.empty() &&
                reads[i].model != d.field(k, ModelText))
                changes.push_back({k, d.field(k, Name), d.field(k, Address), d.field(k, ModelCode),
                                   reads[i].model});
        }
        // Nothing new means no lock and no write, so a run over devices whose models are already
        // stored succeeds even while Mirvale has the list open.
        if (changes.empty())
            return true;
        std::vector<int> moved;
        // The function passed in works on the list as it is now, not on the copy loaded earlier,
        // and tells by its result whether it changed anything.
        const listwrite::Outcome r =
            listwrite::change(list.path, "mirvalectl info", [&](DeviceStrings &now) {
                bool changed = false;
                for (const Change &c : changes) {
                    // The order matters: the number is tested against the count first, so field()
                    // is not asked for a device past the end. If the list shrank from 12 devices
                    // to 10, number 11 is caught by 11 > 10, while number 10 goes on to the
                    // comparison of its strings.
                    if (c.device > now.devices() || now.field(c.device, Name) != c.name ||
                        now.field(c.device, Address) != c.address ||
                        now.field(c.device, ModelCode) != c.code) {
                        moved.push_back(c.device);
                        continue;
                    }
                    // Tested again because another program may have stored the same model
                    // meanwhile; then there is nothing to write for this device.
                    if (now.field(c.device, ModelText) != c.model) {
                        now.setField(c.device, ModelText, c.model);
                        changed = true;
                    }
                }
                return changed;
            });
        // The label comes from the list as loaded, so it names the device that was read, not the
        // one that has its number now.
        for (int k : moved)
            context.warning("model of " + deviceLabel(d, k) +
                            " not stored: the list changed meanwhile and its number " +
                            std::to_string(k) + " names another device now");
        if (!r.unlocked.empty() && r.status == listwrite::Outcome::Saved)
            context.warning("no lock on the list (" + listlock::lockPath(list.path) + ": " +
                            r.unlocked +
                            "): a Mirvale that has it open would write over the models");
        reportListWrite(context, list.path, r);
        const std::string notStored = "the models read were not stored: ";
        // Unchanged is a success like Saved: it can mean that the models had already reached the
        // list. The other cases return false, which makes execute end with ExitFailed.
        switch (r.status) {
        case listwrite::Outcome::Saved:
        case listwrite::Outcome::Unchanged:
            return true;
        case listwrite::Outcome::Busy:
            context.error(notStored + heldBy(r.holder, list.path) +
                          "; run again once it is closed, or with --no-store");
            return false;
        case listwrite::Outcome::BadLock:
            context.error(notStored + lockRefused(r.failedPath, r.error, "run again") +
                          ", or with --no-store");
            return false;
        case listwrite::Outcome::Unreadable:
            context.error(notStored + "cannot read " + list.path + ": " + r.error);
            return false;
        case listwrite::Outcome::Failed:
            context.error(notStored + "cannot write " + r.failedPath + ": " + r.error +
                          (r.rescued ? "; the list with them is in " + r.rescuePath +
                                           ", which Mirvale starts from"
                                     : std::string()));
            return false;
        }
        // Reached only by a status outside the cases above. With no default, a compiler can warn
        // when a new status is missing from the switch.
        return false;
    }
};

} // namespace

// Ownership of the new command passes to the caller.
std::unique_ptr<Command> makeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

} // namespace cli
