#pragma once
// One device's conversation, over the console's link and reply parser: one
// connection to the device's port, at most one password line, then commands
// and their replies. Errors are values (an outcome and its detail); nothing
// here writes to an output.
#include "console/ReplyParser.h"
#include "registry/Connection.h"
#include "session/CallFigures.h"

#include <QElapsedTimer>
#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;
class Link;
class SshLink;

namespace session {

// How an exchange ended, as the result column words it.
enum class Outcome {
    Ok,
    NoAnswer,        // the connection was neither accepted nor refused in time
    Refused,         // the connection attempt failed (closed port, unreachable, unknown name)
    PasswordRefused, // the endpoint wants a password that we do not have or did not take ours
    TimedOut,        // connected, but the prompt or a reply did not come in time
    Closed,          // the endpoint closed the connection before the exchange was done
    Answered,        // the endpoint answered the command with something else than taking it
};
const char *outcomeWord(Outcome outcome);

// Runs before every connection with the host and port about to be dialled.
// Tests point them at endpoints of their own.
std::function<void(std::string &host, std::string &port)> &beforeConnect();

struct Target {
    std::string address; // Windows-1251, as the list holds it
    int family = 0;      // ModelCode read as a number
    std::string port;    // the family's console port
    // The stored password, unscrambled; none when none is stored.
    std::optional<std::string> password;
    // Why nothing may be sent to it (a connection this build does not make);
    // empty when the link may be made.
    std::string refusal{};
    // Telnet, or SSH (with old algorithms) as a user.
    DeviceConnection connection{};
};

// How this process's SSH links are made; set by the front end before any
// session starts, read by every thread after.
struct SshSettings {
    // Unknown host keys stored without asking; otherwise refused.
    bool acceptNewHostKeys = false;
    // Added to the refusal of an unknown key (how to accept it) and of a
    // changed one (what to do if the device was replaced).
    std::string unknownKeyHint;
    std::string changedKeyHint; // empty: the link's own
};
// The command line's way on from a changed key, for its commands and serve.
inline constexpr const char *kForgetKeyHint =
    "if the device was replaced: mirvalectl hostkeys forget DEVICE";
SshSettings &sshSettings();

#if MIRVALE_SSH
// The SSH link for a target set to SSH, as sshSettings() and the known-hosts
// file beside the settings file make it; a front end may change it further.
std::unique_ptr<SshLink> sshLink(const Target &target);
#endif

// What a command's reply is read for.
enum class Await {
    Info,       // "whoami": model, serial number and version
    Statistics, // "advnetstats": the call's figures, no call, or why they cannot be read
    Close,      // "reboot now": the endpoint drops the connection
    Prompt,     // anything else: the endpoint's next prompt, or its silence
    Status,     // "status": the services' lines up to "status end"
    CallInfo,   // "callinfo all": the sites in the call, or none
    // As Prompt, but the reply must be the command's own acknowledgement (a
    // line that repeats its first word) or nothing: any other line ("error:
    // command not found") is Outcome::Answered.
    Acknowledged,
};

struct Step {
    std::string command; // the bytes sent, CR LF included
    Await await = Await::Prompt;
    int delayMs = 0; // a pause before the command is sent
};

struct Reply {
    std::optional<reply::InfoResult> info;    // Await::Info
    std::optional<session::Statistics> stats; // Await::Statistics: never Reading
    // Await::Status and Await::CallInfo: never Reading; NotKnown also when the
    // reply stopped (the prompt, or a pause) without its end line.
    std::optional<reply::StatusReply> status{};
    std::optional<reply::CallInfoReply> callInfo{};

    // Takes what `later` read, kind by kind, over what this one holds.
    void merge(const Reply &later);
};

class Session : public QObject {
  public:
    // `timeoutMs` bounds each wait: for the connection, for the login, for each reply.
    Session(Target target, std::vector<Step> steps, int timeoutMs);
    ~Session() override;

    // Bounds the whole exchange as well, pauses included (0, the default: only
    // each wait). Set before start().
    void setTotalLimit(int ms) { m_totalMs = ms; }

    void start();
    bool finished() const { return m_phase == Phase::Done; }
    Outcome outcome() const { return m_outcome; }
    // Why it did not end well, in English (UTF-8); empty when it did.
    const std::string &detail() const { return m_detail; }
    // "<outcome word>: <detail>", the one way a failure is worded; empty when it ended well.
    std::string failure() const;
    // Outcome::Answered: what the endpoint said instead, in UTF-8 with its
    // control characters made visible, at most a line's worth.
    const std::string &answer() const { return m_answer; }
    // Whether the stored password went out (Outcome::PasswordRefused with it
    // sent: the endpoint refused it, rather than none being at hand).
    bool passwordSent() const { return m_passwordSent; }

    // After each step's reply; returns whether to go on with the next step.
    std::function<bool(std::size_t step, const Reply &reply)> onReply;
    // Once, from the event loop, when the exchange is over.
    std::function<void()> onFinished;
    // Whenever bytes arrive (Telnet options alone included), before they are read.
    std::function<void()> onActivity;
    // Makes the link for the target (tests); none, or none made: the target's
    // own connection (Telnet on the family's port, or SSH with sshSettings()).
    // A port the link sets stays unless the target names one.
    std::function<std::unique_ptr<Link>(const Target &)> makeLink;

    // Runs the time-outs that are due but have not fired.
    void fireOverdue();

  private:
    enum class Phase { Idle, Connecting, Greeting, Verdict, Pause, Reply, Done };

    void onConnected();
    void onData(const char *buffer, int len);
    void onClosed();
    void onQuiet();
    void onDeadline();
    void greeting();
    void verdict();
    std::string_view afterPassword();
    void passwordRefused();
    void reply();
    void ready();
    void sendStep();
    void stepDone(const Reply &r);
    void statisticsRead(session::Statistics s);
    std::string_view stepReply();
    std::string_view commandWord() const;
    void answered(const std::string &said);
    void finish(Outcome outcome, std::string detail = {});
    void send(const std::string &bytes);
    void armDeadline();
    int totalLeftMs() const;
    std::string commandName() const;

    Target m_target;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    int m_timeoutMs;
    int m_totalMs = 0;
    QElapsedTimer m_started;
    bool m_deadlineIsTotal = false; // the running deadline is the whole exchange's
    Phase m_phase = Phase::Idle;
    Outcome m_outcome = Outcome::TimedOut;
    std::string m_detail;
    std::string m_answer;
    bool m_passwordSent = false;
    bool m_promptOwed = false; // the last reply ended before its prompt came
    std::string m_heard;       // the data of the current phase, as the parser reads chunks
    std::string m_echoless;    // m_heard without the echo of the line sent, where it had one
    std::unique_ptr<Link> m_link;
    QTimer *m_deadline = nullptr;
    QTimer *m_quiet = nullptr;
    QTimer *m_pause = nullptr;
};

} // namespace session
