// mirvalectl reboot and message: the console's reboot and pop-up message on
// each device named, only with --yes; without it, what would be sent to whom.
// A reboot asks each room for its calls first and leaves one in a call alone.
#include "cli/Commands.h"
#include "cli/Telnet.h"
#include "console/Outgoing.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace cli {
namespace {

// Two commands share one course of action, written once in a base class that asks its derived
// classes for the line to send, the devices to leave out and the reply to wait for. Each run keeps
// one result text per device, and an empty one means the device is still to be dealt with. A first
// pass fills in the refused devices, then either the trial run or the real sending fills in the
// rest and prints the table. Sessions exist just for the devices still to be dealt with, so their
// index runs apart from the index of the devices.
const QCommandLineOption kYes(QStringLiteral("yes"),
                              QStringLiteral("Send it. Without this nothing is sent."));
const QCommandLineOption kText(QStringLiteral("text"),
                               QStringLiteral("The message: one line of Windows-1251 "
                                              "characters."),
                               QStringLiteral("TEXT"));
// The same option for reboot, which asks for the calls first (isSet(kYes) finds it by name).
const QCommandLineOption kRebootYes(QStringLiteral("yes"),
                                    QStringLiteral("Reboot them. Without this nothing but "
                                                   "\"callinfo all\" is sent."));
const QCommandLineOption kInCallToo(QStringLiteral("in-call-too"),
                                    QStringLiteral("Reboot rooms in a call too (and those that do "
                                                   "not report their calls)."));

// Both commands at once at most this many devices, as info's default.
constexpr int kJobs = 8;

// The base of both commands. A derived class must supply commandLine, refusal and awaits, and may
// override readsCallsFirst, which otherwise says no. The steps in execute are fixed, so a new
// command of this kind needs no loop of its own.
class SendCommand : public Command {
  public:
    int execute(Context &context) override {
        const auto timeout = timeoutOption(context);
        if (!timeout)
            return ExitUsage;
        const QStringList named = context.parser.positionalArguments();
        if (named.isEmpty()) {
            context.error(std::string(name()) + " needs at least one DEVICE");
            return ExitUsage;
        }
        // Made before the list is loaded, so a text that cannot be sent is reported without
        // looking at any device. The string has to stay alive for the whole of execute, since Run
        // refers to it.
        const auto line = commandLine(context);
        if (!line)
            return ExitUsage;
        // Only the devices that take the command get targets, below.
        const auto chosen = choose(context, named, false);
        if (!chosen)
            return ExitUsage;

        // Run holds references to chosen and line, both locals of this method, so it must not be
        // kept beyond this call.
        Run run{chosen->list.devices, chosen->devices, *line, *timeout, readsCallsFirst(context)};
        run.shownLine = shown(*line);
        // Line endings are cut from the copy for display alone. The sessions are given run.line,
        // with its ending intact.
        while (!run.shownLine.empty() &&
               (run.shownLine.back() == '\n' || run.shownLine.back() == '\r'))
            run.shownLine.pop_back();
        // One empty text per device, in the order of run.devices. The two vectors are matched by
        // position from here on.
        run.results.resize(run.devices.size());
        // Which devices take the command at all, as the console decides.
        for (std::size_t i = 0; i < run.devices.size(); ++i) {
            // With devices 3, 7 and 9 where 7 is refused, results holds an empty text, "not sent:
            // ..." and an empty text, and sendTo becomes 3 and 9. The order is kept, which the
            // later loops rely on.
            const int k = run.devices[i];
            if (const std::string why = refusal(modelFamily(run.d.field(k, ModelCode)));
                !why.empty())
                run.results[i] = "not sent: " + why;
            else
                run.sendTo.push_back(k);
        }
        // A single refused device makes this false from the start, so the command ends with
        // ExitFailed even if all the others succeed.
        run.allOk = run.sendTo.size() == run.devices.size();
        // A false here means that the targets could not be made. Trouble with single devices goes
        // into run.allOk instead, which then picks between the two remaining exit statuses.
        const bool ok = context.parser.isSet(kYes) ? send(context, run) : dryRun(context, run);
        if (!ok)
            return ExitUsage;
        return run.allOk ? ExitOk : ExitFailed;
    }

  private:
    // The state that execute, dryRun and send pass along. The results go by position in devices,
    // while sendTo is the shorter list of those still without a result.
    struct Run {
        const DeviceStrings &d;
        const std::vector<int> &devices;
        const std::string &line;
        int timeoutMs;
        bool guarded; // rooms in a call are asked first, on the same connection
        std::string shownLine{};
        std::vector<std::string> results{}; // per device; empty while it is to be sent to
        std::vector<int> sendTo{};
        bool allOk = true;
    };

    // What would be sent to whom; a guarded command asks the rooms for their
    // calls, and sends nothing else. False after a message that says why not.
    bool dryRun(Context &context, Run &run) const {
        // Without the guard a trial run makes no targets and opens no connection: it merely
        // prints.
        if (run.guarded) {
            const auto asked = targets(context, run.d, run.sendTo);
            if (!asked)
                return false;
            const HealthRun read = session::readHealth(*asked, false, kJobs, run.timeoutMs);
            // Here i walks all devices, and s walks the sessions, which exist just for those
            // without a result. With 3, 7 and 9 and 7 refused, device 3 uses session 0, 7 is
            // passed over and 9 uses session 1.
            for (std::size_t i = 0, s = 0; i < run.devices.size(); ++i) {
                if (!run.results[i].empty())
                    continue;
                const session::Session &talk = *read.sessions[s];
                // The outcome is looked at first, because what was read about the calls is used
                // only when the talk itself went well.
                if (talk.outcome() != Outcome::Ok) {
                    run.results[i] = std::string("would not send: ") + outcomeWord(talk.outcome());
                    reportFailure(context, run.d, run.devices[i], talk);
                } else if (const auto busy = busyReason(read.reads[s])) {
                    run.results[i] = "would be skipped: " + *busy;
                }
                // A device that just got a result drops out of sendTo, so that the closing message
                // counts only those that would get the command. The sessions were made before
                // this, so removing an entry does not shift s.
                if (!run.results[i].empty()) {
                    run.allOk = false;
                    run.sendTo.erase(
                        std::find(run.sendTo.begin(), run.sendTo.end(), run.devices[i]));
                }
                // Moved on for every device that had a session, whether or not it was struck out.
                // Skipping this would pair later devices with the wrong replies.
                ++s;
            }
        }
        // Whatever is still empty was neither refused nor struck out.
        for (std::string &result : run.results)
            if (result.empty())
                result = "would send \"" + run.shownLine + "\"";
        print(context, run.d, run.devices, run.results);
        context.error("nothing was sent; run again with --yes to send \"" + run.shownLine +
                      "\" to " + std::to_string(run.sendTo.size()) +
                      (run.sendTo.size() == 1 ? " device" : " devices"));
        // The trial run counts as carried out even when nothing would be sent, so the exit status
        // depends on allOk.
        return true;
    }

    // The command to each device that takes it (a guarded one only outside a call).
    bool send(Context &context, Run &run) const {
        const auto sendTargets = targets(context, run.d, run.sendTo);
        if (!sendTargets)
            return false;
        // Sized once, because the callbacks below write into it by reference and index. It is
        // declared before sessions and so is destroyed after them, which keeps it alive as long as
        // those callbacks exist.
        std::vector<Health> reads(run.sendTo.size());
        // Owns the sessions, while all holds plain pointers to them for runAll. Each session is
        // allocated separately, so the pointers stay valid while this vector grows.
        std::vector<std::unique_ptr<session::Session>> sessions;
        std::vector<session::Session *> all;
        for (std::size_t i = 0; i < sendTargets->size(); ++i) {
            // By default there is one step, the command itself. A guarded run replaces it with two
            // on one connection: the question about calls, then the command after a pause of
            // kCommandPauseMs.
            std::vector<Step> steps{{run.line, awaits(), 0}};
            if (run.guarded)
                steps = {{console::kCallInfoAll, Await::CallInfo, 0},
                         {run.line, awaits(), session::kCommandPauseMs}};
            sessions.push_back(
                std::make_unique<session::Session>((*sendTargets)[i], steps, run.timeoutMs));
            // The command goes only to a device that says it is outside a call.
            if (run.guarded)
                sessions.back()->onReply = [&reads, i](std::size_t step, const Reply &r) {
                    if (step == 0)
                        reads[i].merge(r);
                    return step != 0 || !busyReason(reads[i]);
                };
            all.push_back(sessions.back().get());
        }
        // The results are read after this call returns, so sessions, reads and all must stay in
        // place until then.
        session::runAll(
            all, jobsWithinReach(context, kJobs, std::to_string(kJobs) + " devices at once"));

        // The same double count as in dryRun: s moves only for devices that had a session.
        for (std::size_t i = 0, s = 0; i < run.devices.size(); ++i) {
            if (!run.results[i].empty())
                continue;
            const session::Session &talk = *sessions[s];
            // A device that replied with words of its own has them quoted in the table. Other
            // outcomes are shown by their word, and a skipped room overrides that word below.
            run.results[i] = talk.outcome() == Outcome::Answered
                                 ? std::string("answered \"") + talk.answer() + "\""
                                 : outcomeWord(talk.outcome());
            // Has to be worked out before s is raised, since reads and sessions share that index.
            const auto busy = run.guarded ? busyReason(reads[s]) : std::nullopt;
            ++s;
            // A session that stopped after the first step also ends as Ok, as nothing went wrong
            // in the talk. Without this test a room left alone would be shown as if it had taken
            // the command.
            if (talk.outcome() == Outcome::Ok && busy) {
                run.results[i] = "skipped: " + *busy;
                run.allOk = false;
            } else if (talk.outcome() != Outcome::Ok) {
                // Answered lands here too: a reply in other words counts as the command not being
                // taken.
                run.allOk = false;
                reportFailure(context, run.d, run.devices[i], talk);
            }
        }
        print(context, run.d, run.devices, run.results);
        return true;
    }

  protected:
    // The line to send, or nothing after a message that says why.
    virtual std::optional<std::string> commandLine(Context &context) const = 0;
    // Why a device of this family does not take the command; empty when it does.
    virtual std::string refusal(int family) const = 0;
    // What counts as success once the line is sent. It goes into the session's last step, so the
    // same sending code can wait for a dropped connection in one command and for an
    // acknowledgement in the other.
    virtual Await awaits() const = 0;
    // Whether each device is asked for its calls first, and left alone in one.
    virtual bool readsCallsFirst(Context &) const { return false; }

    // The results must be in the order of devices and of the same length, as both are read with
    // one index. The format is fixed to text, since neither command offers another.
    static void print(Context &context, const DeviceStrings &d, const std::vector<int> &devices,
                      const std::vector<std::string> &results) {
        Table table;
        table.columns = {"number", "name", "address", "family", "result"};
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const int k = devices[i];
            table.rows.push_back(
                {Cell::number(std::to_string(k)), Cell::text(shown(d.field(k, Name))),
                 Cell::text(shown(d.field(k, Address))),
                 Cell::text(familyName(d.field(k, ModelCode))), Cell::text(results[i])});
        }
        context.io.out << table.render(Format::Text);
    }
};

// Supplies a fixed line and refuses no family, so every device chosen gets as far as the question
// about its calls.
class RebootCommand final : public SendCommand {
  public:
    const char *name() const override { return "reboot"; }
    const char *summary() const override { return "Reboot devices (\"reboot now\")."; }
    const char *synopsis() const override {
        return "DEVICE... [--yes] [--in-call-too] [--timeout SECONDS]";
    }
    const char *details() const override {
        return "Each device named gets one connection, the stored password once at its\n"
               "password prompt, and \"callinfo all\": a room in a call is left alone (skipped:\n"
               "in a call with its far sites), and so is one that does not report its calls,\n"
               "since nothing then says it is free. Only with --in-call-too are they rebooted\n"
               "too, and their calls not asked for.\n"
               "With --yes the others then get, 200 ms after that reply, \"reboot now\"; the\n"
               "result is ok when the device drops the connection, as a rebooting one does.\n"
               "A device that answers with an error, or with other words and then its prompt,\n"
               "did not take it: the result is answered \"WHAT IT SAID\" (also for other words\n"
               "after which it holds the connection for the time-out). A device that neither\n"
               "drops the connection nor answers is given up after the time-out (default 10 s).\n"
               "Without --yes nothing but \"callinfo all\" is sent (nothing at all with\n"
               "--in-call-too), and each line says what would be done.\n"
               "\n"
               "One line per device: number, name, address, family, result (ok, skipped and\n"
               "why, no answer, refused, password refused, timed out, closed, answered \"...\").\n"
               "Exit: 0 every device took it (or would); 1 some did not or were skipped; 3\n"
               "nothing was done.\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kRebootYes, kInCallToo, kTimeoutOption, kAcceptNewHostKeysOption};
    }

  protected:
    std::optional<std::string> commandLine(Context &) const override {
        return std::string(console::kRebootNow);
    }
    // With --in-call-too the question is dropped altogether. A session then has the reboot line as
    // its single step, and a trial run contacts no device.
    bool readsCallsFirst(Context &context) const override {
        return !context.parser.isSet(kInCallToo);
    }
    std::string refusal(int) const override { return {}; }
    // A rebooting device cannot confirm in words, so the end of the connection is the sign of
    // success.
    Await awaits() const override { return Await::Close; }
};

// Most of the work here is checking the text, which ends up between double quotes in a command
// line. A text that fails a check stops the command for all devices before any is contacted.
class MessageCommand final : public SendCommand {
  public:
    const char *name() const override { return "message"; }
    const char *summary() const override {
        return "Show a pop-up message on devices' screens (\"showpopup\").";
    }
    const char *synopsis() const override {
        return "DEVICE... --text TEXT [--yes] [--timeout SECONDS]";
    }
    const char *details() const override {
        return "Without --yes, prints what would be sent to whom and sends nothing.\n"
               "With it, each device named gets one connection, the stored password once\n"
               "when it asks for it, and showpopup \"TEXT\", the text as it stands. A\n"
               "RealPresence Group takes messages only through its web pages and is left out.\n"
               "The text must be one line of characters that Windows-1251 has, without a\n"
               "double quote (it would end the text early) or a control character, and not\n"
               "the console's placeholder \"English only!!!\"; otherwise nothing is sent.\n"
               "The result is ok when the device takes it without a word or repeats the\n"
               "command; anything else it answers (\"error: command not found\") is the result:\n"
               "answered \"WHAT IT SAID\".\n"
               "\n"
               "One line per device: number, name, address, family, result (ok, no answer,\n"
               "refused, password refused, timed out, closed, answered \"...\", or not sent and\n"
               "why).\n"
               "Exit: 0 every device took it; 1 some did not or were left out; 3 nothing was\n"
               "done (bad arguments or text, unreadable list or settings file).\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kText, kYes, kTimeoutOption, kAcceptNewHostKeysOption};
    }

  protected:
    std::optional<std::string> commandLine(Context &context) const override {
        if (!context.parser.isSet(kText)) {
            context.error("message needs --text TEXT");
            return std::nullopt;
        }
        const QString text = context.parser.value(kText);
        const console::TextFaults faults = console::textFaults(text);
        // Tested before the loop over control characters. A line feed is U+000A and would be
        // caught there too, but with a message that does not tell why it matters.
        if (faults.lineBreak) {
            context.error("the text holds a line break, which would reach the devices as a "
                          "second command; nothing was sent");
            return std::nullopt;
        }
        // The endpoint's syntax has no escapes: a quote ends the text early,
        // and a control character reaches its screen (or shell) as it is.
        if (text.contains(QLatin1Char('"'))) {
            context.error("the text holds a double quote (\"), which would end the quoted text "
                          "early; nothing was sent");
            return std::nullopt;
        }
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // Covers U+0000 to U+001F, then U+007F to U+009F. A tab is refused as U+0009, while a
            // space (U+0020) and a no-break space (U+00A0) pass this test.
            if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
                // A char16_t is at most FFFF, so the text is "U+" and four digits, six characters
                // and the closing null. That fits in eight bytes.
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", unsigned(u));
                context.error(std::string("the text holds a control character (") + code +
                              "); nothing was sent");
                return std::nullopt;
            }
        }
        if (faults.outsideCodePage) {
            context.error("the text holds characters that Windows-1251 does not have; nothing "
                          "was sent");
            return std::nullopt;
        }
        // The checks above look at the text as Unicode, but the device gets bytes, so the last
        // test and the finished command use the converted form.
        const std::string bytes = platform::fromDisplay(text).value_or(std::string());
        // One test refuses both the empty text and the console's placeholder. Whether bytes is
        // empty then picks the message.
        if (!console::isMessage(bytes)) {
            context.error(bytes.empty() ? "the text is empty; nothing was sent"
                                        : "the text is the console's placeholder \"" +
                                              std::string(console::kMessagePlaceholder) +
                                              "\", which is never sent");
            return std::nullopt;
        }
        return console::showpopup(bytes);
    }
    // The reason returned here becomes "not sent: ..." in that device's row. The other devices
    // still get the message, but the exit status is no longer ExitOk.
    std::string refusal(int family) const override {
        return console::takesMessages(family)
                   ? std::string()
                   : "a RealPresence Group takes messages only through its web pages";
    }
    Await awaits() const override { return Await::Acknowledged; }
};

} // namespace

// The class sits in an unnamed namespace, so other source files cannot name it and obtain the
// command through this function.
std::unique_ptr<Command> makeRebootCommand() {
    return std::make_unique<RebootCommand>();
}

std::unique_ptr<Command> makeMessageCommand() {
    return std::make_unique<MessageCommand>();
}

} // namespace cli
