#include "platform/PosixEcho.h"

#include "platform/IcmpPacket.h"

#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/icmp.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Sequence numbers are unique within the process, so two probes running at the
// same moment (sweep thread and UI thread) can never take each other's reply,
// even on raw sockets that see every ICMP packet of the host.
std::atomic<std::uint16_t> g_sequence{0};

std::uint16_t nextSequence() {
    return g_sequence.fetch_add(1, std::memory_order_relaxed);
}

// On a raw socket we choose the identifier; the process id keeps other pingers
// (and other copies of this program) apart.
std::uint16_t rawIdentifier() {
    return std::uint16_t(::getpid() & 0xffff);
}

class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

int icmpSocket(bool raw) {
    return ::socket(AF_INET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    IPPROTO_ICMP);
}

std::string errnoText(int err) {
    return std::string(std::strerror(err));
}

std::string dotted(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool applySettings(int fd, const EchoSettings &s) {
    const int ttl = s.ttl;
    const int tos = s.tos;
    // Flags 0 lets the packet be fragmented; Linux would otherwise set DF.
    const int pmtu = (s.flags & kIpFlagDontFragment) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    return ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 &&
           ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 &&
           ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0;
}

using PingKind = PosixEcho::PingKind;

// `ping -V`: iputils prints "ping from iputils 20221126" (older ones
// "ping utility, iputils-s20161105"), GNU inetutils "ping (GNU inetutils) 2.4",
// and BusyBox, which has no -V, its usage with "BusyBox v1.35.0 ..." on stderr.
PingKind pingKindOf(std::string_view versionText) {
    if (versionText.find("iputils") != std::string_view::npos)
        return PingKind::Iputils;
    if (versionText.find("GNU inetutils") != std::string_view::npos)
        return PingKind::Inetutils;
    if (versionText.find("BusyBox") != std::string_view::npos)
        return PingKind::BusyBox;
    return PingKind::Other;
}

// One echo request with the settings each ping can express: TTL and size
// everywhere, the wait where there is an option for it, TOS in iputils and
// inetutils, "don't fragment" in iputils alone. A ping we do not know gets
// only what every ping takes (our own deadline then ends its wait).
std::vector<std::string> pingArguments(PingKind kind, const std::string &target,
                                       const EchoSettings &s) {
    const std::string wait = std::to_string(std::max(1, (s.timeoutMs + 999) / 1000));
    const std::string size = std::to_string(std::max(0, s.size));
    const std::string ttl = std::to_string(s.ttl);
    const std::string tos = std::to_string(s.tos);
    switch (kind) {
    case PingKind::Iputils:
        return {
            "-n", "-q",  "-c", "1",  "-W", wait, "-s",
            size, "-t",  ttl,  "-Q", tos,  "-M", (s.flags & kIpFlagDontFragment) ? "do" : "dont",
            "--", target};
    case PingKind::Inetutils:
        // -W is its wait for the reply (-w ends the whole run); -t is the packet type.
        return {"-n", "-q",           "-c", "1", "-W", wait,  "-s",
                size, "--ttl=" + ttl, "-T", tos, "--", target};
    case PingKind::BusyBox:
        // -W: seconds to wait for the first reply once the packet is sent.
        return {"-q", "-c", "1", "-W", wait, "-s", size, "-t", ttl, "--", target};
    case PingKind::Other:
        break;
    }
    return {"-c", "1", target};
}

// "1 packets transmitted, 1 received" (iputils) or "..., 1 packets received"
// (inetutils, BusyBox); nothing when the tool printed no such summary.
std::optional<long> receivedCount(std::string_view output) {
    constexpr std::string_view kSent = " transmitted, ";
    const auto at = output.find(kSent);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t from = at + kSent.size();
    std::size_t to = from;
    while (to < output.size() && to - from < 9 && output[to] >= '0' && output[to] <= '9')
        ++to;
    const std::string_view rest = output.substr(to);
    if (to == from || !(rest.starts_with(" received") || rest.starts_with(" packets received")))
        return std::nullopt;
    return std::stol(std::string(output.substr(from, to - from)));
}

// Only exit code 0 means a reply in every one of them: iputils gives 1 for no
// reply and 2 for an error, inetutils 1 and 64 (a bad option), BusyBox 1 for
// both. A summary that counts no reply overrides a 0, so a ping that exits 0
// regardless never makes a silent device reachable.
bool answered(int exitCode, std::string_view output) {
    if (exitCode != 0)
        return false;
    const std::optional<long> received = receivedCount(output);
    return !received || *received > 0;
}

struct ToolRun {
    bool finished = false; // exited by itself before the deadline
    int exitCode = -1;
    std::string output; // its standard output (and errors, when asked for)
};

// The environment with the C locale, so the summary is not translated.
std::vector<std::string> toolEnvironment() {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    return env;
}

// Runs the tool with an argument list, never through a shell, and collects
// what it prints until it exits or `timeoutMs` pass (then it is killed).
ToolRun runTool(const std::string &tool, const std::vector<std::string> &arguments, bool withErrors,
                int timeoutMs) {
    ToolRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(tool.c_str()));
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = toolEnvironment();
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    pid_t pid = -1;
    int spawned = posix_spawn_file_actions_init(&actions);
    if (spawned == 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (withErrors)
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }

    constexpr std::size_t kMaxOutput = 1 << 16; // a summary is a few lines
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reading = true, exited = false, lost = false;
    int status = 0;
    char buf[4096];
    while (reading || !exited) {
        if (!exited) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            lost = done < 0 && errno != EINTR; // reaped elsewhere: its status is unknown
            exited = done == pid || lost;
        }
        if (Clock::now() >= deadline)
            break;
        if (!reading) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0)
            continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0 && run.output.size() < kMaxOutput)
            run.output.append(buf, std::size_t(n));
        else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            reading = false;
    }
    ::close(out[0]);
    if (!exited) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return run;
    }
    run.finished = !lost && WIFEXITED(status);
    run.exitCode = run.finished ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

std::unique_ptr<EchoFacility> openSystemEcho(std::string &error) {
    return PosixEcho::open(error);
}

std::optional<std::uint32_t> resolveIPv4(const std::string &address) {
    if (address.empty())
        return std::nullopt;
    // inet_aton reads exactly what inet_addr reads, but can tell
    // "255.255.255.255" from a failure (inet_addr returns INADDR_NONE for both).
    in_addr a{};
    if (::inet_aton(address.c_str(), &a) != 0)
        return a.s_addr;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    addrinfo *found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<std::uint32_t> result;
    for (const addrinfo *i = found; i; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addr && i->ai_addrlen >= sizeof(sockaddr_in)) {
            result = reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

struct PosixEcho::Tool {
    std::string path;
    std::once_flag asked;
    PingKind kind = PingKind::Other;
};

PosixEcho::PosixEcho(Mode mode, std::string pingTool)
    : m_mode(mode), m_tool(std::make_shared<Tool>()) {
    m_tool->path = std::move(pingTool);
}

std::string PosixEcho::findPingTool() {
    return QStandardPaths::findExecutable(QStringLiteral("ping")).toStdString();
}

std::unique_ptr<PosixEcho> PosixEcho::open(std::string &error) {
    error.clear();
    int fd = icmpSocket(false);
    if (fd >= 0) {
        ::close(fd);
        return std::make_unique<PosixEcho>(Mode::Datagram);
    }
    // EACCES: our group is outside net.ipv4.ping_group_range (the default
    // "1 0" admits nobody). EPROTONOSUPPORT/EAFNOSUPPORT/ESOCKTNOSUPPORT: a
    // kernel without ping sockets. Either way a raw socket may still work.
    const std::string datagramWhy = errnoText(errno);

    fd = icmpSocket(true);
    if (fd >= 0) {
        ::close(fd);
        return std::make_unique<PosixEcho>(Mode::Raw);
    }
    // EPERM/EACCES: no CAP_NET_RAW. The setuid or capable ping tool is the
    // last resort.
    const std::string rawWhy = errnoText(errno);

    if (std::string tool = findPingTool(); !tool.empty())
        return std::make_unique<PosixEcho>(Mode::PingTool, std::move(tool));

    error = "ICMP datagram socket: " + datagramWhy + "; raw ICMP socket: " + rawWhy +
            "; ping tool: not found in PATH";
    return nullptr;
}

bool PosixEcho::echo(std::uint32_t address, const EchoSettings &settings) {
    try {
        switch (m_mode) {
        case Mode::Datagram:
            return echoBySocket(address, settings, false);
        case Mode::Raw:
            return echoBySocket(address, settings, true);
        case Mode::PingTool:
            return echoByTool(address, settings);
        }
    } catch (...) {
        // Out of memory while building a packet: not reachable, as any error.
    }
    return false;
}

bool PosixEcho::echoBySocket(std::uint32_t address, const EchoSettings &settings, bool raw) {
    const Fd fd(icmpSocket(raw));
    if (fd.get() < 0 || !applySettings(fd.get(), settings))
        return false;
    if (raw) {
        // Let only echo replies wake us; the match below stays strict anyway.
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }

    const std::uint16_t sequence = nextSequence();
    const std::uint16_t id = raw ? rawIdentifier() : 0; // the kernel sets it on datagram sockets
    const std::vector<std::uint8_t> request =
        icmp::echoRequest(id, sequence, std::size_t(std::max(0, settings.size)));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    if (::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to) != ssize_t(request.size()))
        return false;

    icmp::Expected expected{address, id, sequence};
    if (!raw) {
        // A datagram socket's identifier is its local "port", bound by the send.
        sockaddr_in local{};
        socklen_t localSize = sizeof local;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&local), &localSize) != 0)
            return false;
        expected.id = ntohs(local.sin_port);
    }
    const icmp::Framing framing = raw ? icmp::Framing::WithIpHeader : icmp::Framing::IcmpOnly;

    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.timeoutMs);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(fd.get(), buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false; // e.g. a reported "destination unreachable"
        }
        if (fromSize >= sizeof from && from.sin_family == AF_INET &&
            icmp::isOurReply(buffer.data(), std::size_t(got), framing, from.sin_addr.s_addr,
                             expected))
            return true;
    }
}

PosixEcho::PingKind PosixEcho::pingKind() const {
    Tool &tool = *m_tool;
    // The sweep thread and the user-interface thread may both probe first:
    // one asks, the other waits for its answer.
    std::call_once(tool.asked, [&tool] {
        const ToolRun run = runTool(tool.path, {"-V"}, true, 2000);
        tool.kind = pingKindOf(run.output);
    });
    return tool.kind;
}

bool PosixEcho::echoByTool(std::uint32_t address, const EchoSettings &settings) {
    const std::vector<std::string> arguments = pingArguments(pingKind(), dotted(address), settings);
    // The tool keeps its own time-out; the margin covers its start-up only.
    const ToolRun run = runTool(m_tool->path, arguments, false, settings.timeoutMs + 1000);
    return run.finished && answered(run.exitCode, run.output);
}

} // namespace platform
