// mirvalectl password: a device's stored password, scrambled as the window
// stores it, for a server that has no window to type it into.
#include "cli/Commands.h"
#include "cli/ListReport.h"
#include "cli/Telnet.h"
#include "console/Scramble.h"
#include "platform/Console.h"
#include "platform/Text.h"
#include "registry/ListLock.h"
#include "registry/ListWrite.h"

namespace cli {
namespace {

// Takes one password, turns it into the scrambled form and writes that into each chosen device's
// record. Everything that can fail without the list is done first: the text is read, converted and
// scrambled with the settings file's table. Only then does one call to listwrite::change apply it
// to all devices through a callback. The callback gets the list as it is at that moment, so it
// checks each device against the name and address noted earlier. The outcome then decides the
// messages and the exit status.
const QCommandLineOption kStdinOption(QStringLiteral("stdin"),
                                      QStringLiteral("Read the password as one line of the "
                                                     "standard input instead of asking for it."));

class PasswordCommand final : public Command {
  public:
    const char *name() const override { return "password"; }
    const char *summary() const override {
        return "Store the password of devices, as Mirvale's console stores it.";
    }
    const char *synopsis() const override { return "DEVICE... [--stdin]"; }
    const char *details() const override {
        return "Asks for the password on the terminal without showing it, or with --stdin\n"
               "reads it as the first line of the standard input; it is never taken from\n"
               "the command line, and without --stdin standard input must be a terminal.\n"
               "The password is stored scrambled with the table of the settings file\n"
               "(made, as Mirvale makes it at its start, when there is none), for every\n"
               "DEVICE named. An empty line clears the stored password. The list is\n"
               "written as Mirvale saves it, never while Mirvale or another writer has\n"
               "it open.\n"
               "\n"
               "Exit status: 0 stored; 1 the list open elsewhere or not written; 3 bad\n"
               "arguments, no password given, the list or settings file cannot be used.\n";
    }
    QList<QCommandLineOption> options() const override { return {kStdinOption}; }

    int execute(Context &context) override {
        const QStringList named = context.parser.positionalArguments();
        if (named.isEmpty()) {
            context.error("password takes at least one DEVICE");
            return ExitUsage;
        }
        // The devices are settled before the password is asked for, so a choice that fails ends
        // the command without a prompt.
        const auto chosen = choose(context, named, false);
        if (!chosen)
            return ExitUsage;

        std::string typed;
        if (!readPassword(context, typed))
            return ExitUsage;
        // From here on the password exists as Windows-1251 bytes, and the scrambling works on
        // those. Text that is not UTF-8, or that has a character outside that code page, is
        // refused whole and not stored with gaps.
        std::string bytes;
        const platform::Utf8Refusal u = platform::appendFromUtf8(bytes, typed);
        // This stands before the refusal test so that the early return below passes through it
        // too.
        std::fill(typed.begin(), typed.end(), '\0');
        if (u.why != platform::Utf8Refusal::None) {
            context.error(u.why == platform::Utf8Refusal::NotUtf8
                              ? "the password is not UTF-8 text"
                              : "the password holds a character that Windows-1251 lacks");
            return ExitUsage;
        }

        // The table the window reads the password back with: made here, as the
        // window makes it at its start, so both agree on it from then on.
        ScrambleTableType table{};
        const std::string settings = scramble::defaultSettingsPath();
        // An empty path means there is no folder to keep settings in. It gets its own reason here,
        // and loadOrCreate is then not called with an empty path. In both cases an empty why is
        // the sign that the table can be used.
        const std::string why = settings.empty() ? std::string("no settings folder for this user")
                                                 : scramble::loadOrCreate(settings, table);
        if (!why.empty()) {
            context.error("cannot use the settings file " + settings + ": " + why +
                          ". Nothing was stored.");
            return ExitUsage;
        }
        // Scrambled once, so every target is compared with and given the same string.
        const std::string scrambled = ScramblePassword(bytes, table);
        std::fill(bytes.begin(), bytes.end(), '\0');

        const DeviceStrings &d = chosen->list.devices;
        // What identified a device when it was chosen. A number alone is not enough, because the
        // numbering can shift if the list is edited before the write.
        struct Target {
            int device;
            std::string name, address;
        };
        std::vector<Target> targets;
        // These are copies taken from the list loaded at the start, and the callback below
        // compares them with the list it is handed.
        for (const int k : chosen->devices)
            targets.push_back({k, d.field(k, Name), d.field(k, Address)});
        std::vector<int> moved;
        const std::string &path = chosen->list.path;
        const listwrite::Outcome r =
            listwrite::change(path, "mirvalectl password", [&](DeviceStrings &now) {
                bool changed = false;
                for (const Target &t : targets) {
                    // The number is compared with the count first, so that field() is not asked
                    // for a device past the end. For example, if number 5 was "Lobby" when chosen
                    // and is "Lab" now, 5 goes into moved and its record stays as it is, while the
                    // other targets are still handled.
                    if (t.device > now.devices() || now.field(t.device, Name) != t.name ||
                        now.field(t.device, Address) != t.address) {
                        moved.push_back(t.device);
                        continue;
                    }
                    // A device that already holds this value is left alone. If that is true of
                    // every target, changed stays false.
                    if (now.field(t.device, Password) != scrambled) {
                        now.setField(t.device, Password, scrambled);
                        changed = true;
                    }
                }
                return changed;
            });
        // Called ahead of the switch, so it sees every outcome, including those that return early
        // below.
        reportListWrite(context, path, r);
        if (!r.unlocked.empty() && r.status == listwrite::Outcome::Saved)
            context.warning("no lock on the list (" + listlock::lockPath(path) + ": " + r.unlocked +
                            "): a Mirvale that has it open would write over it");
        switch (r.status) {
        case listwrite::Outcome::Busy:
            context.error(heldBy(r.holder, path,
                                 {": close it, then run again", ": run again once it is done",
                                  ": run again once it is closed"}) +
                          ". Nothing was stored.");
            return ExitFailed;
        case listwrite::Outcome::BadLock:
            context.error(lockRefused(r.failedPath, r.error, "run again") +
                          ". Nothing was stored.");
            return ExitFailed;
        // An unreadable list counts as an input that cannot be used and gives the exit status of
        // bad arguments, unlike a lock or write failure, which gives ExitFailed.
        case listwrite::Outcome::Unreadable:
            context.error("cannot read " + path + ": " + r.error + ". Nothing was stored.");
            return ExitUsage;
        case listwrite::Outcome::Failed:
            // A failed write has two endings. With rescued set, the list exists at rescuePath, so
            // the message must not claim that nothing was stored.
            context.error("cannot write " + r.failedPath + ": " + r.error +
                          (r.rescued
                               ? ". The list is in " + r.rescuePath + ", which Mirvale starts from"
                               : ". Nothing was stored"));
            return ExitFailed;
        case listwrite::Outcome::Saved:
        // Unchanged goes on like Saved, since the devices that were not moved already hold the
        // wanted password, and the summary below counts them as done.
        case listwrite::Outcome::Unchanged:
            break;
        }
        // The label comes from d, the list as first loaded, so the message names the device the
        // user picked and not the one that has its number now.
        for (const int k : moved)
            context.error("password of " + deviceLabel(d, k) +
                          " not stored: the list changed meanwhile and its number " +
                          std::to_string(k) + " names another device now");
        // With three targets and one moved, done is 2: the summary says "2 devices" and the
        // command still ends with ExitFailed. If all have moved, the summary says "0 devices".
        const std::size_t done = targets.size() - moved.size();
        context.io.out << (scrambled.empty() ? "Password cleared for " : "Password stored for ")
                       << std::to_string(done) << (done == 1 ? " device" : " devices") << " in "
                       << path << ".\n";
        return moved.empty() ? ExitOk : ExitFailed;
    }

  private:
    // The password typed, or one line of the standard input with --stdin.
    static bool readPassword(Context &context, std::string &typed) {
        std::string why;
        if (context.parser.isSet(kStdinOption)) {
            std::string all;
            // When context.io.in is set, its text is used in place of the real standard input. The
            // comma expression copies it and yields true, so both branches answer whether the
            // reading worked.
            if (!(context.io.in ? (all = *context.io.in, true)
                                : platform::readStandardInput(all, why))) {
                context.error("cannot read the standard input: " + why);
                return false;
            }
            // Without a line feed, end is npos and substr below takes the whole text, so a last
            // line with no ending is accepted.
            const std::size_t end = all.find('\n');
            // Input with nothing in it is an error, but a lone line feed is not: it gives end 0
            // and an empty password, which is how the stored one is cleared.
            if (end == std::string::npos && all.empty()) {
                context.error("no password on the standard input (one line is read)");
                return false;
            }
            typed = all.substr(0, end);
            // Takes off the carriage return of a Windows line ending. For "secret\r\nmore", end is
            // 7, the line is "secret\r" and typed becomes "secret". At most one is removed, so an
            // earlier one stays part of the password.
            if (!typed.empty() && typed.back() == '\r')
                typed.pop_back();
            std::fill(all.begin(), all.end(), '\0');
            return true;
        }
        // The tests' standard input is a text, never a terminal.
        if (context.io.in || !platform::standardInputIsTerminal()) {
            // Piped input is refused and not quietly read as the password: reading it has to be
            // asked for with --stdin.
            context.error("the standard input is no terminal to ask the password on: give it "
                          "as one line of the standard input with --stdin");
            return false;
        }
        // A false result with an empty why means that no password was entered, while a filled why
        // is a real reading error. The two get different messages but the same exit status.
        if (!platform::readSecret("Password: ", typed, why)) {
            context.error(why.empty() ? std::string("no password typed: nothing was stored")
                                      : "cannot read the password: " + why);
            return false;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<Command> makePasswordCommand() {
    return std::make_unique<PasswordCommand>();
}

} // namespace cli
