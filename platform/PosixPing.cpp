#include "platform/PosixPing.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace platform::posix {

Fd::~Fd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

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

long long wallNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

ssize_t receiveStamped(int fd, std::vector<std::uint8_t> &buffer, sockaddr_in &from,
                       long long &stamp) {
    alignas(cmsghdr) char control[128];
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, 0);
    stamp = 0;
    if (got < 0 || message.msg_namelen < sizeof from)
        return got < 0 ? got : 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec at;
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            stamp = at.tv_sec * 1'000'000'000LL + at.tv_nsec;
        }
    return got;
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

namespace {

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

// The environment with the C locale, so the summary is not translated.
std::vector<std::string> toolEnvironment() {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    return env;
}

} // namespace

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

// "rtt min/avg/max/mdev = 0.081/0.081/0.081/0.000 ms" (iputils),
// "round-trip min/avg/max/stddev = ..." (inetutils), "round-trip min/avg/max = ..."
// (BusyBox): the second number.
std::optional<double> summaryRttMs(std::string_view output) {
    const auto at = output.find("min/avg/max");
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto equals = output.find("= ", at);
    const auto slash = equals == std::string_view::npos ? equals : output.find('/', equals);
    if (slash == std::string_view::npos)
        return std::nullopt;
    double rtt = 0;
    const char *first = output.data() + slash + 1;
    const auto [end, error] = std::from_chars(first, output.data() + output.size(), rtt);
    if (error != std::errc() || end == first || rtt < 0)
        return std::nullopt;
    return rtt;
}

Started startTool(const std::string &tool, const std::vector<std::string> &arguments,
                  bool withErrors) {
    Started started;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return started;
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
        return started;
    }
    started.pid = pid;
    started.output = out[0];
    return started;
}

} // namespace platform::posix
