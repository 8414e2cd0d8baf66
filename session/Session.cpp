#include "session/Session.h"

#include "console/Outgoing.h"
#include "console/TelnetLink.h"
#if MIRVALE_SSH
#include "console/KnownHosts.h"
#include "console/SshLink.h"
#endif
#include "platform/Ascii.h"
#include "platform/Text.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <string_view>

namespace session {

SshSettings &sshSettings() {
    static SshSettings settings;
    return settings;
}

#if MIRVALE_SSH
std::unique_ptr<SshLink> sshLink(const Target &target) {
    const SshSettings &settings = sshSettings();
    auto link = std::make_unique<SshLink>();
    // SSH carries user names and passwords in UTF-8; the list holds Windows-1251.
    link->User = platform::toUtf8(target.connection.user);
    link->Password = platform::toUtf8(target.password.value_or(std::string()));
    link->Legacy = target.connection.kind == Connection::SshLegacy;
    link->KnownHostsPath = knownhosts::defaultPath();
    if (settings.acceptNewHostKeys)
        link->OnUnknownHostKey = [](const HostKeyInfo &) { return HostKeyVerdict::AcceptAndStore; };
    link->UnknownKeyHint = settings.unknownKeyHint;
    if (!settings.changedKeyHint.empty())
        link->ChangedKeyHint = settings.changedKeyHint;
    return link;
}
#endif

namespace {

// An endpoint that has said something and then nothing for this long waits
// for input: the prompts we know ("-> ", "Password:") end the wait sooner.
constexpr int kQuietMs = 1000;
// What one phase keeps of the endpoint's output: a reply is a few hundred
// bytes, and an endpoint that talks without end must not cost more.
constexpr std::size_t kHeardLimit = 64 * 1024;
constexpr std::size_t kHeardKept = 32 * 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The output without the echo of the line we sent last (endpoints that echo
// what they are sent), so an echo neither counts as an answer nor, for a
// password that happens to hold the word, as a second prompt.
std::string_view withoutEcho(std::string_view heard, std::string_view sentLine, std::string &buf) {
    while (!sentLine.empty() && (sentLine.back() == '\n' || sentLine.back() == '\r'))
        sentLine.remove_suffix(1);
    if (sentLine.empty())
        return heard;
    const auto at = heard.find(sentLine);
    if (at == std::string_view::npos)
        return heard;
    buf.assign(heard.substr(0, at));
    buf.append(heard.substr(at + sentLine.size()));
    return buf;
}

// How much of `heard` is a prompt still owed by the reply before (blanks
// and "->"); nothing when it starts otherwise. `whole` tells whether the
// prompt is complete or may still be arriving.
std::size_t owedPrompt(std::string_view heard, bool &whole) {
    std::size_t at = 0;
    while (at < heard.size() && isBlank(heard[at]))
        ++at;
    const std::string_view rest = heard.substr(at);
    whole = rest.starts_with("->");
    if (whole)
        return at + 2 + (rest.size() > 2 && rest[2] == ' ' ? 1 : 0);
    return std::string_view("->").starts_with(rest) ? heard.size() : 0;
}

bool saidSomething(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isBlank(c); });
}

// The complaints about a password all carry the word.
bool mentionsPassword(std::string_view text) {
    return platform::containsNoCase(text, "password");
}

// The command prompt of all three families: "-> " at the end of the output.
bool endsWithPrompt(std::string_view text) {
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text.ends_with("->");
}

// The reply to "status" or "callinfo all" once it has ended: at its end line,
// at an error line, or (`stopped`) at the prompt or a pause after a reply of
// another shape, which is as good as not knowing the command.
std::optional<Reply> linesReply(Await await, std::string_view heard, bool stopped) {
    Reply r;
    reply::Lines *state = nullptr;
    if (await == Await::Status) {
        r.status = reply::parseStatus(heard);
        state = &r.status->state;
    } else {
        r.callInfo = reply::parseCallInfo(heard);
        state = &r.callInfo->state;
    }
    if (*state == reply::Lines::Reading) {
        if (!stopped)
            return std::nullopt;
        *state = reply::Lines::NotKnown;
    }
    return r;
}

// What a reply says besides taking the command: the endpoints acknowledge a
// command with a line that repeats it (its first word), and a session that
// registered for notifications gets those at any time; every other line, an
// "error: ..." above all, says the command was not taken. `wholeLines`: a
// line still coming is not judged yet.
struct Objection {
    std::string said; // the lines, joined with " / "
    bool error = false;
};
Objection objection(std::string_view reply, std::string_view word, bool wholeLines) {
    Objection o;
    if (wholeLines) {
        const auto end = reply.find_last_of("\r\n");
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(0, end);
    }
    while (!reply.empty()) {
        const auto end = reply.find_first_of("\r\n");
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        // A prompt may stand before what follows it on the same line.
        while (!line.empty() && (isBlank(line.front()) || line.starts_with("->")))
            line.remove_prefix(line.front() == '-' ? 2 : 1);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || platform::startsWithNoCase(line, word) ||
            platform::startsWithNoCase(line, "notification:"))
            continue;
        o.error = o.error || platform::startsWithNoCase(line, "error");
        if (!o.said.empty())
            o.said += " / ";
        o.said += line;
    }
    return o;
}

// An endpoint's words for a terminal: control characters made visible, and
// no more than a line's worth.
std::string visibleText(std::string_view said) {
    constexpr std::size_t kMost = 160;
    std::string out = platform::visible(platform::toUtf8(said.substr(0, kMost)));
    if (said.size() > kMost)
        out += "...";
    return out;
}

std::string seconds(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

const char *outcomeWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::NoAnswer:
        return "no answer";
    case Outcome::Refused:
        return "refused";
    case Outcome::PasswordRefused:
        return "password refused";
    case Outcome::TimedOut:
        return "timed out";
    case Outcome::Closed:
        return "closed";
    case Outcome::Answered:
        return "answered";
    }
    return "";
}

void Reply::merge(const Reply &later) {
    if (later.info)
        info = later.info;
    if (later.stats)
        stats = later.stats;
    if (later.status)
        status = later.status;
    if (later.callInfo)
        callInfo = later.callInfo;
}

std::function<void(std::string &, std::string &)> &beforeConnect() {
    static std::function<void(std::string &, std::string &)> hook;
    return hook;
}

Session::Session(Target target, std::vector<Step> steps, int timeoutMs)
    : m_target(std::move(target)), m_steps(std::move(steps)), m_timeoutMs(timeoutMs),
      m_deadline(new QTimer(this)), m_quiet(new QTimer(this)), m_pause(new QTimer(this)) {
    for (QTimer *t : {m_deadline, m_quiet, m_pause})
        t->setSingleShot(true);
    m_quiet->setInterval(kQuietMs);
    // The pause between two commands is a minimum: a coarse timer may end it early.
    m_pause->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, &Session::onDeadline);
    connect(m_quiet, &QTimer::timeout, this, &Session::onQuiet);
    connect(m_pause, &QTimer::timeout, this, &Session::sendStep);
}

Session::~Session() = default;

void Session::start() {
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::Connecting;
    if (!m_target.refusal.empty()) {
        finish(Outcome::Refused, m_target.refusal);
        return;
    }
    if (makeLink)
        m_link = makeLink(m_target);
#if MIRVALE_SSH
    if (!m_link && m_target.connection.kind != Connection::Telnet)
        m_link = sshLink(m_target);
#endif
    if (!m_link) {
        auto telnet = std::make_unique<TelnetLink>();
        // One slow name must not hold up the other devices.
        telnet->LookUpAside = true;
        m_link = std::move(telnet);
        m_link->Port = console::telnetPort(m_target.family);
    }
    m_link->HostName = m_target.address;
    if (!m_target.port.empty())
        m_link->Port = m_target.port;
    if (beforeConnect())
        beforeConnect()(m_link->HostName, m_link->Port);
    m_link->OnSessionConnected = [this] { onConnected(); };
    m_link->OnConnectFailed = [this](const std::string &reason) {
        if (m_link->RefusedLogin()) {
            // An SSH login refused: the link gave it the stored password.
            m_passwordSent = m_target.password.has_value();
            finish(Outcome::PasswordRefused, reason);
            return;
        }
        finish(Outcome::Refused, "the connection to port " + m_link->Port +
                                     " failed: " + platform::toDisplay(reason).toStdString());
    };
    m_link->OnSessionClosed = [this] { onClosed(); };
    m_link->OnDataAvailable = [this](const char *buffer, int len) { onData(buffer, len); };
    m_link->OnBytesIn = [this] {
        if (onActivity)
            onActivity();
    };
    m_started.start();
    armDeadline();
    if (!m_link->Connect())
        finish(Outcome::Refused, "the device has no address");
}

void Session::fireOverdue() {
    const std::pair<QTimer *, void (Session::*)()> timers[] = {{m_deadline, &Session::onDeadline},
                                                               {m_quiet, &Session::onQuiet},
                                                               {m_pause, &Session::sendStep}};
    for (const auto &[timer, handler] : timers) {
        if (m_phase == Phase::Done)
            return;
        if (timer->isActive() && timer->remainingTime() == 0) {
            timer->stop();
            (this->*handler)();
        }
    }
}

void Session::armDeadline() {
    const int left = totalLeftMs();
    m_deadlineIsTotal = m_totalMs > 0 && left <= m_timeoutMs;
    m_deadline->start(m_deadlineIsTotal ? left : m_timeoutMs);
}

int Session::totalLeftMs() const {
    if (m_totalMs <= 0)
        return 0;
    return int(std::clamp<qint64>(m_totalMs - m_started.elapsed(), 0, m_totalMs));
}

void Session::onConnected() {
    if (m_phase != Phase::Connecting)
        return;
    m_phase = Phase::Greeting;
    armDeadline();
}

void Session::onData(const char *buffer, int len) {
    if (m_phase == Phase::Done)
        return;
    const std::string_view data(buffer, std::size_t(std::max(len, 0)));
    if (m_phase == Phase::Reply) {
        // A reply is read as the dialog's parser reads each chunk: up to its first NUL.
        m_heard += reply::chunkText(data.data(), data.size());
    } else {
        // The prompts may follow the NUL bytes some endpoints send with their options.
        std::copy_if(data.begin(), data.end(), std::back_inserter(m_heard),
                     [](char c) { return c != '\0'; });
    }
    if (m_heard.size() > kHeardLimit)
        m_heard.erase(0, m_heard.size() - kHeardKept);
    // The prompt after the last reply, late: it is no reply to the next command.
    if (m_promptOwed && m_phase == Phase::Reply) {
        bool whole = false;
        const std::size_t n = owedPrompt(m_heard, whole);
        if (n == m_heard.size() && !whole)
            return; // a prompt may be on its way
        m_promptOwed = false;
        if (whole)
            m_heard.erase(0, n);
    } else if (m_promptOwed && m_phase == Phase::Pause && endsWithPrompt(m_heard)) {
        m_promptOwed = false;
    }
    switch (m_phase) {
    case Phase::Greeting:
        greeting();
        break;
    case Phase::Verdict:
        verdict();
        break;
    case Phase::Reply:
        reply();
        break;
    default:
        break;
    }
}

// Before the login: a password prompt gets the stored password, once; the
// command prompt, or a pause after some output, means the endpoint is ready.
// A greeting that only mentions a password ("Password protection is off")
// is no prompt.
void Session::greeting() {
    if (console::atPasswordPrompt(m_heard)) {
        if (!m_target.password) {
            finish(Outcome::PasswordRefused, "it asks for a password and none is stored");
            return;
        }
        const console::TextFaults faults =
            console::textFaults(platform::toDisplay(*m_target.password));
        if (faults.any()) {
            finish(Outcome::PasswordRefused,
                   faults.lineBreak ? "the stored password holds a line break; it was not sent"
                                    : "the stored password holds characters outside "
                                      "Windows-1251; it was not sent");
            return;
        }
        if (!console::passwordDue(m_passwordSent, true))
            return;
        m_passwordSent = true;
        m_quiet->stop();
        m_heard.clear();
        m_phase = Phase::Verdict;
        send(console::passwordLine(*m_target.password));
        if (m_phase == Phase::Verdict)
            armDeadline();
        return;
    }
    if (endsWithPrompt(m_heard))
        ready();
    else if (saidSomething(m_heard))
        m_quiet->start();
}

// After the password line: asked again means refused, and it is not tried a
// second time (the endpoints lock their port after repeated failures). A
// complaint without a new prompt counts once the endpoint has gone quiet
// with no command prompt after it.
void Session::verdict() {
    const std::string_view rest = afterPassword();
    if (console::atPasswordPrompt(rest)) {
        passwordRefused();
        return;
    }
    if (endsWithPrompt(rest))
        ready();
    else if (saidSomething(rest))
        m_quiet->start();
}

std::string_view Session::afterPassword() {
    return withoutEcho(m_heard, *m_target.password, m_echoless);
}

void Session::passwordRefused() {
    finish(Outcome::PasswordRefused,
           "it asked for the password again: the stored password was refused (it is "
           "not tried twice)");
}

void Session::onQuiet() {
    switch (m_phase) {
    case Phase::Greeting:
        ready();
        break;
    case Phase::Verdict:
        if (mentionsPassword(afterPassword()))
            passwordRefused();
        else
            ready();
        break;
    case Phase::Reply:
        switch (m_steps[m_step].await) {
        case Await::Prompt:
            stepDone({});
            break;
        case Await::Statistics:
            statisticsRead(session::readStatistics(stepReply(), true));
            break;
        case Await::Acknowledged:
            // The last line may lack its end.
            if (const Objection o = objection(stepReply(), commandWord(), false); !o.said.empty())
                answered(o.said);
            else
                stepDone({});
            break;
        case Await::Status:
        case Await::CallInfo:
            stepDone(*linesReply(m_steps[m_step].await, m_heard, true));
            break;
        case Await::Info:
        case Await::Close:
            break;
        }
        break;
    default:
        break;
    }
}

void Session::ready() {
    m_quiet->stop();
    m_step = 0;
    if (m_steps.empty())
        finish(Outcome::Ok);
    else
        sendStep();
}

void Session::sendStep() {
    const Step &step = m_steps[m_step];
    if (step.delayMs > 0 && m_phase != Phase::Pause) {
        m_phase = Phase::Pause;
        m_deadline->stop();
        // The whole exchange's bound runs on through the pause.
        if (m_totalMs > 0) {
            m_deadlineIsTotal = true;
            m_deadline->start(totalLeftMs());
        }
        m_pause->start(step.delayMs);
        return;
    }
    m_heard.clear();
    m_phase = Phase::Reply;
    send(step.command);
    if (m_phase != Phase::Reply)
        return;
    armDeadline();
    // An endpoint may take a command without a word.
    if (step.await == Await::Prompt || step.await == Await::Acknowledged)
        m_quiet->start();
}

// The reply to the current step without the echo of its command.
std::string_view Session::stepReply() {
    return withoutEcho(m_heard, m_steps[m_step].command, m_echoless);
}

std::string_view Session::commandWord() const {
    const std::string_view c = m_steps[m_step].command;
    return c.substr(0, c.find_first_of(" \r\n"));
}

void Session::answered(const std::string &said) {
    m_answer = visibleText(said);
    finish(Outcome::Answered, "it answered \"" + m_answer + "\" to " + commandName());
}

void Session::reply() {
    const Step &step = m_steps[m_step];
    const std::string_view rest = stepReply();
    switch (step.await) {
    case Await::Info:
        if (auto info = reply::parseInfo(m_heard, m_target.family); info && info->complete)
            stepDone({std::move(info), std::nullopt});
        break;
    case Await::Statistics:
        // An answer is read as soon as it says something: never waited out.
        if (auto s = session::readStatistics(rest, endsWithPrompt(rest));
            s.kind != session::Statistics::Kind::Reading)
            statisticsRead(std::move(s));
        else if (saidSomething(rest))
            m_quiet->start();
        break;
    case Await::Close:
        // An error is said at once; other words once the endpoint is back at
        // its prompt. A rebooting one may say something before it drops the
        // connection, in its own time.
        if (const Objection o = objection(rest, commandWord(), true);
            o.error || (!o.said.empty() && endsWithPrompt(rest)))
            answered(o.said);
        break;
    case Await::Status:
    case Await::CallInfo:
        if (auto r = linesReply(step.await, m_heard, endsWithPrompt(rest) && saidSomething(rest)))
            stepDone(*r);
        else if (saidSomething(rest))
            m_quiet->start();
        break;
    case Await::Prompt:
    case Await::Acknowledged:
        if (!endsWithPrompt(rest) || !saidSomething(rest))
            m_quiet->start();
        else if (step.await == Await::Prompt)
            stepDone({});
        else if (const Objection o = objection(rest, commandWord(), false); !o.said.empty())
            answered(o.said);
        else
            stepDone({});
        break;
    }
}

void Session::statisticsRead(session::Statistics s) {
    Reply r;
    r.stats = std::move(s);
    stepDone(r);
}

void Session::stepDone(const Reply &r) {
    m_quiet->stop();
    // A reply read at its end line leaves the endpoint's prompt to come.
    m_promptOwed = !endsWithPrompt(stepReply());
    const bool goOn = onReply ? onReply(m_step, r) : true;
    if (m_phase == Phase::Done)
        return;
    if (!goOn || ++m_step >= m_steps.size())
        finish(Outcome::Ok);
    else
        sendStep();
}

void Session::onClosed() {
    switch (m_phase) {
    case Phase::Done:
        return;
    case Phase::Reply:
        if (m_steps[m_step].await == Await::Close || m_steps[m_step].await == Await::Acknowledged) {
            // What it said before it went still counts.
            const Objection o = objection(stepReply(), commandWord(), false);
            if (o.error || (!o.said.empty() && m_steps[m_step].await == Await::Acknowledged)) {
                answered(o.said);
                return;
            }
            if (m_steps[m_step].await == Await::Close) {
                stepDone({});
                return;
            }
        }
        finish(Outcome::Closed, "it closed the connection before the reply to \"" + commandName() +
                                    "\" was complete");
        return;
    case Phase::Verdict:
        finish(Outcome::Closed, "it closed the connection after the password line");
        return;
    case Phase::Pause:
        finish(Outcome::Closed, "it closed the connection between two commands");
        return;
    default:
        finish(Outcome::Closed, "it closed the connection before its prompt");
        return;
    }
}

void Session::onDeadline() {
    const int limitMs = m_deadlineIsTotal ? m_totalMs : m_timeoutMs;
    const std::string in = " in " + seconds(limitMs);
    switch (m_phase) {
    case Phase::Connecting:
        finish(Outcome::NoAnswer,
               m_link->IsLookingUp()
                   ? "the lookup of its name did not end" + in
                   : "nothing answered the connection to port " + m_link->Port + in);
        break;
    case Phase::Greeting:
        finish(Outcome::TimedOut, "connected, but no prompt came" + in);
        break;
    case Phase::Verdict:
        finish(Outcome::TimedOut, "no answer to the password line" + in);
        break;
    case Phase::Reply:
        // It kept the connection after saying something else than the command.
        if (m_steps[m_step].await == Await::Close) {
            if (const Objection o = objection(stepReply(), commandWord(), false); !o.said.empty()) {
                answered(o.said);
                break;
            }
        }
        finish(Outcome::TimedOut, m_steps[m_step].await == Await::Close
                                      ? "it still held the connection " + seconds(limitMs) +
                                            " after \"" + commandName() + "\""
                                      : "no complete reply to \"" + commandName() + "\"" + in);
        break;
    case Phase::Pause:
        finish(Outcome::TimedOut, "the exchange was not over" + in);
        break;
    default:
        break;
    }
}

std::string Session::commandName() const {
    std::string c = platform::toDisplay(m_steps[m_step].command).toStdString();
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r'))
        c.pop_back();
    return c;
}

void Session::send(const std::string &bytes) {
    try {
        m_link->Send(bytes);
    } catch (const SocketNotConnected &) {
        finish(Outcome::Closed, "the connection was gone before a command could be sent");
    }
}

std::string Session::failure() const {
    if (m_outcome == Outcome::Ok || m_phase != Phase::Done)
        return {};
    return std::string(outcomeWord(m_outcome)) + ": " + m_detail;
}

void Session::finish(Outcome outcome, std::string detail) {
    if (m_phase == Phase::Done)
        return;
    m_phase = Phase::Done;
    m_outcome = outcome;
    m_detail = std::move(detail);
    m_deadline->stop();
    m_quiet->stop();
    m_pause->stop();
    if (m_link)
        m_link->Disconnect(); // what was sent still goes out
    // From the event loop, so an owner never meets its own call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onFinished)
                onFinished();
        },
        Qt::QueuedConnection);
}

} // namespace session
