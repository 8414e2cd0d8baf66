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
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

PosixEcho::PosixEcho(Mode mode, std::string pingTool)
    : m_mode(mode), m_pingTool(std::move(pingTool)) {}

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

    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (!tool.isEmpty())
        return std::make_unique<PosixEcho>(Mode::PingTool, tool.toStdString());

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

bool PosixEcho::echoByTool(std::uint32_t address, const EchoSettings &settings) {
    const int seconds = std::max(1, (settings.timeoutMs + 999) / 1000);
    const std::string size = std::to_string(std::max(0, settings.size));
    const std::string ttl = std::to_string(settings.ttl);
    const std::string tos = std::to_string(settings.tos);
    const std::string wait = std::to_string(seconds);
    const std::string target = dotted(address);
    const char *pmtu = (settings.flags & kIpFlagDontFragment) ? "do" : "dont";
    // An argument list, never a shell; the target is already a dotted address.
    const char *argv[] = {
        m_pingTool.c_str(), "-n",   "-q",        "-c", "1",         "-W", wait.c_str(), "-s",
        size.c_str(),       "-t",   ttl.c_str(), "-Q", tos.c_str(), "-M", pmtu,         "--",
        target.c_str(),     nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, m_pingTool.c_str(), &actions, nullptr,
                                    const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;

    // The tool keeps its own time-out; the margin covers its start-up only.
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.timeoutMs + 1000);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace platform
