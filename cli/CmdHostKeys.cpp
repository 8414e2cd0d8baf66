// mirvalectl hostkeys: the SSH host keys stored for the devices, and their
// removal when a device has been replaced.
#include "cli/Commands.h"
#include "cli/Telnet.h"
#include "console/KnownHosts.h"
#include "console/Outgoing.h"
#include "registry/Connection.h"

namespace cli {
namespace {

// Works on the program's own known-hosts file and opens no session with a device. Both uses run
// through execute: choose the devices, load the file, then list() or forgetKeys(). Keys are looked
// up by address and SSH port, not by device number.
class HostKeysCommand final : public Command {
  public:
    const char *name() const override { return "hostkeys"; }
    const char *summary() const override {
        return "List the SSH host keys stored for devices, or forget them.";
    }
    const char *synopsis() const override {
        return "[DEVICE...] [--csv|--json] | hostkeys forget DEVICE...";
    }
    const char *details() const override {
        return "The keys are those of the program's own known-hosts file (known_hosts beside\n"
               "the settings file, in OpenSSH's format; ~/.ssh/known_hosts is never read).\n"
               "Every device named (all when none is) that is reached over SSH or has a\n"
               "stored key is listed, one row per key; a device reached over SSH without a\n"
               "stored key has empty type and fingerprint cells, and its key is asked\n"
               "about (on a terminal) or refused at its first connection.\n"
               "\n"
               "Columns: number, name, address, connection, type, fingerprint (SHA256:...,\n"
               "as OpenSSH prints it).\n"
               "\n"
               "hostkeys forget DEVICE... removes the keys stored for the devices'\n"
               "addresses, so that the next connection is a first one. Do it only when a\n"
               "device was replaced: a changed key may also mean that someone listens.\n"
               "\n"
               "Exit: 0 listed or forgotten; 1 the file could not be written; 3 bad\n"
               "arguments, the list or the known-hosts file cannot be read.\n";
    }
    QList<QCommandLineOption> options() const override { return {kCsvOption, kJsonOption}; }

    int execute(Context &context) override {
        const auto format = outputFormat(context);
        if (!format)
            return ExitUsage;
        QStringList named = context.parser.positionalArguments();
        // Only the first argument can be the verb: "forget 3" forgets the keys of device 3, while
        // "3 forget" asks for a listing of two devices.
        const bool forget = !named.isEmpty() && named.front() == QLatin1String("forget");
        if (forget) {
            named.removeFirst();
            // choose() takes an empty list of names as all devices, so without this test a bare
            // "hostkeys forget" would go on to remove the keys of every device.
            if (named.isEmpty()) {
                context.error("hostkeys forget takes at least one DEVICE");
                return ExitUsage;
            }
        }
        const auto chosen = choose(context, named, false);
        if (!chosen)
            return ExitUsage;
        const std::string path = knownhosts::defaultPath();
        if (path.empty()) {
            context.error("no settings folder (the user has no home folder)");
            return ExitUsage;
        }
        knownhosts::File file(path);
        std::string error;
        // Listing and forgetting both need the stored keys loaded. A file that cannot be read ends
        // the command here, before anything is removed.
        if (!file.load(error)) {
            context.error(error);
            return ExitUsage;
        }
        return forget ? forgetKeys(context, *chosen, file) : list(context, *chosen, file, *format);
    }

  private:
    static int list(Context &context, const Chosen &chosen, const knownhosts::File &file,
                    Format format) {
        const DeviceStrings &d = chosen.list.devices;
        Table table;
        table.columns = {"number", "name", "address", "connection", "type", "fingerprint"};
        for (const int k : chosen.devices) {
            const std::string &address = d.field(k, Address);
            const std::string_view connection = connection::shownName(d.field(k, Reserved));
            const auto keys = file.lookUp(address, console::kSshPort);
            // Called once per key, so number, name, address and connection repeat when a device
            // has several keys.
            const auto row = [&](const std::string &type, const std::string &fingerprint) {
                table.rows.push_back(
                    {Cell::number(std::to_string(k)), Cell::text(shown(d.field(k, Name))),
                     Cell::text(shown(address)), Cell::text(std::string(connection)),
                     Cell::text(type), Cell::text(fingerprint)});
            };
            for (const knownhosts::Entry &e : keys)
                row(e.type, knownhosts::fingerprint(e.key));
            // A device on SSH without a key still gets a row, with empty type and fingerprint, to
            // show that its next connection is a first one. For Telnet such a row would say
            // nothing, so it is left out; a Telnet device with a stored key was listed by the loop
            // above.
            if (keys.empty() && connection != "telnet")
                row("", "");
        }
        context.io.out << table.render(format);
        return ExitOk;
    }

    // Goes through the devices one by one and does not stop at a failure; a single failure is
    // enough for ExitFailed.
    static int forgetKeys(Context &context, const Chosen &chosen, knownhosts::File &file) {
        const DeviceStrings &d = chosen.list.devices;
        bool ok = true;
        for (const int k : chosen.devices) {
            std::string error;
            // Below 0 is a failure with its text in error; 0 means that no key was stored, which
            // is no failure; above 0 means that something was removed.
            const int n = file.forget(d.field(k, Address), console::kSshPort, error);
            if (n < 0) {
                context.error(error);
                ok = false;
                continue;
            }
            context.io.out << (n == 0 ? "No host key stored for " : "Host key forgotten for ")
                           << deviceLabel(d, k) << "\n";
        }
        return ok ? ExitOk : ExitFailed;
    }
};

} // namespace

// The caller owns the command and sees it only as a Command.
std::unique_ptr<Command> makeHostKeysCommand() {
    return std::make_unique<HostKeysCommand>();
}

} // namespace cli
