#include "platform/PosixEcho.h"

#include "platform/IcmpPacket.h"
#include "platform/PosixPing.h"

#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/icmp.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using namespace posix;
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

struct ToolRun {
    bool finished = false; // exited by itself before the deadline
    int exitCode = -1;
    std::string output; // its standard output (and errors, when asked for)
};

// Runs the tool with an argument list, never through a shell, and collects
// what it prints until it exits or `timeoutMs` pass (then it is killed).
ToolRun runTool(const std::string &tool, const std::vector<std::string> &arguments, bool withErrors,
                int timeoutMs) {
    ToolRun run;
    const Started started = startTool(tool, arguments, withErrors);
    if (started.pid < 0)
        return run;
    const pid_t pid = started.pid;
    const int output = started.output;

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
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0)
            continue;
        const ssize_t n = ::read(output, buf, sizeof buf);
        if (n > 0 && run.output.size() < kMaxOutput)
            run.output.append(buf, std::size_t(n));
        else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            reading = false;
    }
    ::close(output);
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

std::optional<std::uint32_t> dottedIPv4(const std::string &address) {
    // inet_aton reads exactly what inet_addr reads, but can tell
    // "255.255.255.255" from a failure (inet_addr returns INADDR_NONE for both).
    in_addr a{};
    if (address.empty() || ::inet_aton(address.c_str(), &a) == 0)
        return std::nullopt;
    return a.s_addr;
}

std::optional<std::uint32_t> resolveIPv4(const std::string &address) {
    if (address.empty())
        return std::nullopt;
    if (const auto dotted = dottedIPv4(address))
        return dotted;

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
    // Room for our own reply (the largest IP header, the echo header, our
    // data), and no more: with many echoes in flight at once (mirvalectl
    // serve) a 64 KiB buffer each would be most of the process's memory. A
    // longer datagram is cut short and cannot be ours anyway.
    constexpr std::size_t kIpHeaderMost = 60, kIcmpHeader = 8, kMtu = 1500;
    std::vector<std::uint8_t> buffer(
        std::max(kMtu, kIpHeaderMost + kIcmpHeader + std::size_t(std::max(0, settings.size))));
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

const std::string &PosixEcho::pingTool() const {
    return m_tool->path;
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
