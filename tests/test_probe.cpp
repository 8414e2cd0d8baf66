// The probe: reply matching on crafted packets, address reading, and real echo
// on loopback and inside network namespaces the tests create.
#include "platform/IcmpPacket.h"
#include "platform/PosixEcho.h"
#include "reach/Probe.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::EchoSettings;
using platform::PosixEcho;
namespace icmp = platform::icmp;

namespace {

std::uint32_t ip(const char *dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes &b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

void fixChecksum(Bytes &b, std::size_t at = 0) {
    put16(b, at + 2, 0);
    put16(b, at + 2, icmp::checksum(b.data() + at, b.size() - at));
}

// A reply as the kernel would send it to a request with this id and sequence.
Bytes reply(std::uint16_t id, std::uint16_t seq, std::uint8_t type = icmp::kTypeEchoReply) {
    Bytes b = icmp::echoRequest(id, seq, 56);
    b[0] = type;
    fixChecksum(b);
    return b;
}

// The same behind an IPv4 header from `source`, as a raw socket reads it.
Bytes withIpHeader(const Bytes &message, std::uint32_t source) {
    Bytes b(20 + message.size());
    b[0] = 0x45;
    put16(b, 2, std::uint16_t(b.size()));
    b[8] = 64;
    b[9] = icmp::kProtocolIcmp;
    std::memcpy(&b[12], &source, 4);
    std::memcpy(&b[20], message.data(), message.size());
    return b;
}

struct DecodeCase {
    const char *what;
    Bytes packet;
    icmp::Framing framing;
    const char *from;
    bool ours;
};

} // namespace

TEST(IcmpReply, OnlyOurReplyFromTheAskedAddressMatches) {
    const icmp::Expected want{ip("192.0.2.7"), 0x1234, 0x0042};
    const auto raw = icmp::Framing::WithIpHeader;
    const auto bare = icmp::Framing::IcmpOnly;
    const Bytes good = reply(0x1234, 0x0042);
    Bytes badSum = good;
    badSum[10] ^= 0xff;
    Bytes code1 = good;
    code1[1] = 1;
    fixChecksum(code1);
    Bytes ipLongerThanRead = withIpHeader(good, want.source);
    put16(ipLongerThanRead, 2, std::uint16_t(ipLongerThanRead.size() + 1));
    Bytes ihlBeyondRead = withIpHeader(good, want.source);
    ihlBeyondRead.resize(30);
    ihlBeyondRead[0] = 0x4f; // 60-byte header in a 30-byte read
    put16(ihlBeyondRead, 2, 30);
    Bytes ihlTooSmall = withIpHeader(good, want.source);
    ihlTooSmall[0] = 0x44;
    Bytes notIcmp = withIpHeader(good, want.source);
    notIcmp[9] = 17;
    Bytes ipv6 = withIpHeader(good, want.source);
    ipv6[0] = 0x65;
    Bytes headerOnly = withIpHeader(Bytes(good.begin(), good.begin() + 7), want.source);

    const std::vector<DecodeCase> cases = {
        {"our reply", good, bare, "192.0.2.7", true},
        {"our reply, raw", withIpHeader(good, want.source), raw, "192.0.2.7", true},
        {"header without its data", Bytes(good.begin(), good.begin() + 8), bare, "192.0.2.7",
         false /* checksum covered the data */},
        {"wrong id", reply(0x1235, 0x0042), bare, "192.0.2.7", false},
        {"wrong sequence", reply(0x1234, 0x0043), bare, "192.0.2.7", false},
        {"wrong source", good, bare, "192.0.2.8", false},
        {"wrong source inside IP header", withIpHeader(good, ip("192.0.2.8")), raw, "192.0.2.7",
         false},
        {"our own request looped back", reply(0x1234, 0x0042, icmp::kTypeEchoRequest), bare,
         "192.0.2.7", false},
        {"destination unreachable", reply(0x1234, 0x0042, 3), bare, "192.0.2.7", false},
        {"time exceeded", reply(0x1234, 0x0042, 11), bare, "192.0.2.7", false},
        {"non-zero code", code1, bare, "192.0.2.7", false},
        {"bad checksum", badSum, bare, "192.0.2.7", false},
        {"truncated ICMP header", Bytes(good.begin(), good.begin() + 7), bare, "192.0.2.7", false},
        {"empty", Bytes{}, bare, "192.0.2.7", false},
        {"IP header cut short", Bytes(19, 0x45), raw, "192.0.2.7", false},
        {"IP header then 7 bytes", headerOnly, raw, "192.0.2.7", false},
        {"IP total length beyond read", ipLongerThanRead, raw, "192.0.2.7", false},
        {"IP header length beyond read", ihlBeyondRead, raw, "192.0.2.7", false},
        {"IP header length below 20", ihlTooSmall, raw, "192.0.2.7", false},
        {"not ICMP", notIcmp, raw, "192.0.2.7", false},
        {"not IPv4", ipv6, raw, "192.0.2.7", false},
        {"raw packet read as bare ICMP", withIpHeader(good, want.source), bare, "192.0.2.7", false},
    };
    for (const DecodeCase &c : cases)
        EXPECT_EQ(icmp::isOurReply(c.packet.data(), c.packet.size(), c.framing, ip(c.from), want),
                  c.ours)
            << c.what;
    EXPECT_FALSE(icmp::isOurReply(nullptr, 64, bare, want.source, want));
}

TEST(IcmpReply, RequestCarriesSettingsAndValidChecksum) {
    const Bytes r = icmp::echoRequest(0xabcd, 7, 56);
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r[0], icmp::kTypeEchoRequest);
    EXPECT_EQ(r[4], 0xab);
    EXPECT_EQ(r[5], 0xcd);
    EXPECT_EQ(r[7], 7);
    EXPECT_EQ(icmp::checksum(r.data(), r.size()), 0);
}

TEST(ResolveIPv4, DottedFormsAsInetAddrReadsThemElseNameLookup) {
    struct Case {
        const char *text;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"127.0.0.1", ip("127.0.0.1")}, {"10.1", ip("10.0.0.1")},
        {"0x7f.1", ip("127.0.0.1")},    {"255.255.255.255", ip("255.255.255.255")},
        {"localhost", ip("127.0.0.1")}, {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResolveIPv4(c.text), c.want) << c.text;
}

namespace {

struct CountingEcho : platform::EchoFacility {
    std::atomic<int> calls{0};
    std::uint32_t lastAddress = 0;
    EchoSettings lastSettings;
    bool echo(std::uint32_t address, const EchoSettings &s) override {
        ++calls;
        lastAddress = address;
        lastSettings = s;
        return true;
    }
};

struct UseEcho {
    platform::EchoFacility *saved;
    explicit UseEcho(platform::EchoFacility *e) : saved(SetEchoFacility(e)) {}
    ~UseEcho() { SetEchoFacility(saved); }
};

} // namespace

TEST(ProbeAddress, PassesTheFixedSettingsAndSendsNothingForAnUnknownName) {
    CountingEcho echo;
    const UseEcho use(&echo);
    EXPECT_FALSE(ProbeAddress(""));
    EXPECT_EQ(echo.calls, 0);

    EXPECT_TRUE(ProbeAddress("127.0.0.1"));
    EXPECT_EQ(echo.calls, 1);
    EXPECT_EQ(echo.lastAddress, ip("127.0.0.1"));
    EXPECT_EQ(echo.lastSettings.size, 56);
    EXPECT_EQ(echo.lastSettings.ttl, 64);
    EXPECT_EQ(echo.lastSettings.flags, 0);
    EXPECT_EQ(echo.lastSettings.tos, 0);
    EXPECT_EQ(echo.lastSettings.timeoutMs, 1000);
}

TEST(ProbeAddress, LoopbackAnswers) {
    ASSERT_EQ(OpenEchoService(), "");
    EXPECT_TRUE(ProbeAddress("127.0.0.1"));
    EXPECT_TRUE(ProbeAddress("localhost"));
}

// ---------------------------------------------------------------- namespaces

namespace {

bool writeSysctl(const char *path, const char *value) {
    std::ofstream f(path);
    f << value;
    f.flush();
    return bool(f);
}

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = short(req.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return ok;
}

// Runs `body` on a thread moved into a network namespace of its own (with
// loopback up and ping sockets open to our group). Threads it starts are in
// the namespace too. Returns why it could not, or "".
std::string inOwnNetns(const std::function<void()> &body) {
    if (::geteuid() != 0)
        return "needs root to create a network namespace";
    std::string why;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
            return;
        }
        // /proc/sys/net answers for the namespace of the thread that opens it.
        if (!loopbackUp() || !writeSysctl("/proc/sys/net/ipv4/ping_group_range", "0 0")) {
            why = "could not set up loopback in the new namespace";
            return;
        }
        body();
    });
    t.join();
    return why;
}

void setEchoIgnored(bool ignored) {
    writeSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", ignored ? "1" : "0");
}

std::vector<std::pair<const char *, PosixEcho>> everyMode() {
    std::vector<std::pair<const char *, PosixEcho>> modes;
    modes.emplace_back("datagram", PosixEcho(PosixEcho::Mode::Datagram));
    modes.emplace_back("raw", PosixEcho(PosixEcho::Mode::Raw));
    if (::access("/usr/bin/ping", X_OK) == 0)
        modes.emplace_back("ping tool", PosixEcho(PosixEcho::Mode::PingTool, "/usr/bin/ping"));
    return modes;
}

// Answers echo requests itself (the kernel's answer is switched off): properly
// for `answered`, and for `silent` only with decoys a careless matcher would
// take: the right id and sequence from the wrong address, and the right
// address with the wrong sequence or id.
class Responder {
  public:
    Responder(std::uint32_t answered, std::uint32_t silent)
        : m_answered(answered), m_silent(silent) {
        m_in = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_fromAnswered = boundRaw(answered);
        m_fromSilent = boundRaw(silent);
        m_thread = std::thread([this] { loop(); });
    }
    ~Responder() {
        m_stop = true;
        m_thread.join();
        for (int fd : {m_in, m_fromAnswered, m_fromSilent})
            ::close(fd);
    }
    bool ok() const { return m_in >= 0 && m_fromAnswered >= 0 && m_fromSilent >= 0; }
    int decoys() const { return m_decoys; }

  private:
    static int boundRaw(std::uint32_t source) {
        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = source;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void send(int fd, Bytes message, std::uint32_t to, int idDelta, int seqDelta) {
        put16(message, 4, std::uint16_t((message[4] << 8 | message[5]) + idDelta));
        put16(message, 6, std::uint16_t((message[6] << 8 | message[7]) + seqDelta));
        message[0] = icmp::kTypeEchoReply;
        fixChecksum(message);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = to;
        ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    void loop() {
        Bytes buf(65536);
        while (!m_stop) {
            pollfd p{m_in, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(m_in, buf.data(), buf.size(), 0);
            if (got < 28 || buf[9] != icmp::kProtocolIcmp)
                continue;
            const std::size_t ihl = std::size_t(buf[0] & 0x0f) * 4;
            if (std::size_t(got) < ihl + 8 || buf[ihl] != icmp::kTypeEchoRequest)
                continue;
            std::uint32_t src, dst;
            std::memcpy(&src, &buf[12], 4);
            std::memcpy(&dst, &buf[16], 4);
            const Bytes request(buf.begin() + long(ihl), buf.begin() + got);
            if (dst == m_answered) {
                send(m_fromAnswered, request, src, 0, 0);
            } else if (dst == m_silent) {
                send(m_fromAnswered, request, src, 0, 0);
                send(m_fromSilent, request, src, 0, 1);
                send(m_fromSilent, request, src, 1, 0);
                m_decoys += 3;
            }
        }
    }

    std::uint32_t m_answered, m_silent;
    int m_in = -1, m_fromAnswered = -1, m_fromSilent = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_decoys{0};
    std::thread m_thread;
};

} // namespace

TEST(EchoInNamespace, EveryModeAnswersOnLoopbackAndTimesOutWhenSilent) {
    const EchoSettings settings;
    struct Result {
        std::string mode;
        bool answering, silent;
    };
    std::vector<Result> results;
    bool probeAddressSilent = true;
    const std::string why = inOwnNetns([&] {
        auto modes = everyMode();
        for (auto &[name, echo] : modes) {
            setEchoIgnored(false);
            const bool answering = echo.echo(ip("127.0.0.1"), settings);
            setEchoIgnored(true);
            results.push_back({name, answering, echo.echo(ip("127.0.0.1"), settings)});
        }
        probeAddressSilent = ProbeAddress("127.0.0.1");
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_FALSE(results.empty());
    for (const Result &r : results) {
        EXPECT_TRUE(r.answering) << r.mode;
        EXPECT_FALSE(r.silent) << r.mode;
    }
    EXPECT_FALSE(probeAddressSilent);
}

TEST(EchoInNamespace, ConcurrentProbesNeverTakeEachOthersReplies) {
    const EchoSettings settings;
    struct Result {
        std::string mode;
        bool answered, silent;
        int decoys;
        bool responderOk;
    };
    std::vector<Result> results;
    const std::string why = inOwnNetns([&] {
        setEchoIgnored(true);
        for (auto mode : {PosixEcho::Mode::Raw, PosixEcho::Mode::Datagram}) {
            PosixEcho echo(mode);
            Responder responder(ip("127.0.0.2"), ip("127.0.0.3"));
            bool silent = true, answered = false;
            // The silent probe starts first, so its socket is open while the
            // other's reply and the decoys arrive.
            std::thread s([&] { silent = echo.echo(ip("127.0.0.3"), settings); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::thread a([&] { answered = echo.echo(ip("127.0.0.2"), settings); });
            a.join();
            s.join();
            results.push_back({mode == PosixEcho::Mode::Raw ? "raw" : "datagram", answered, silent,
                               responder.decoys(), responder.ok()});
        }
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const Result &r : results) {
        ASSERT_TRUE(r.responderOk) << r.mode;
        EXPECT_TRUE(r.answered) << r.mode;
        EXPECT_FALSE(r.silent) << r.mode;
        EXPECT_GT(r.decoys, 0) << r.mode;
    }
}

// A name that does not resolve: looked up only inside a private namespace, so
// the lookup itself never leaves this machine.
TEST(EchoInNamespace, UnresolvableNameIsNotReachableAndSendsNothing) {
    CountingEcho echo;
    bool resolved = true, reachable = true;
    const std::string why = inOwnNetns([&] {
        const UseEcho use(&echo);
        resolved = ResolveIPv4("nonexistent.invalid").has_value();
        reachable = ProbeAddress("nonexistent.invalid");
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_FALSE(resolved);
    EXPECT_FALSE(reachable);
    EXPECT_EQ(echo.calls, 0);
}

// ---------------------------------------------------------------- the ping tool

namespace {

// Stand-ins for the ping programs a system may have. Each takes the options its
// real counterpart takes and rejects the rest as that one does, answers -V as
// it does, writes its arguments to "calls" beside itself, and answers 127.0.0.1
// (never anything else) with that ping's summary and exit code. They send nothing.
const char *const kIputils = R"(#!/bin/sh
# iputils ping 20221126
printf '%s\n' "$*" >> "${0%/*}/calls"
usage() { printf '\nUsage\n  ping [options] <destination>\n' >&2; exit 2; }
while getopts ":aAbBc:CdDe:fF:hi:I:l:Lm:M:nN:Op:qQ:rRs:S:t:T:UvVw:W:46" o; do
  case $o in
    V) sleep 0.2
       echo "ping from iputils 20221126"
       echo "libcap: yes, IDN: yes, NLS: no, error.h: yes, getrandom(): yes, __fpending(): yes"
       exit 0;;
    M) case $OPTARG in do|dont|want|probe) ;; *) echo "ping: invalid -M argument: $OPTARG" >&2; exit 2;; esac;;
    :) echo "ping: option requires an argument -- '$OPTARG'" >&2; usage;;
    \?) echo "ping: invalid option -- '$OPTARG'" >&2; usage;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
echo "PING $1 ($1) 56(84) bytes of data."
echo
echo "--- $1 ping statistics ---"
if [ "$1" = 127.0.0.1 ]; then
  echo "1 packets transmitted, 1 received, 0% packet loss, time 0ms"
  echo "rtt min/avg/max/mdev = 0.081/0.081/0.081/0.000 ms"
  exit 0
fi
echo "1 packets transmitted, 0 received, 100% packet loss, time 0ms"
exit 1
)";

// GNU inetutils ping 2.4 (argp: long options too; -t is the packet type, -T the TOS).
const char *const kInetutils = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
try() { echo "Try 'ping --help' or 'ping --usage' for more information." >&2; exit 64; }
banner() { echo "ping (GNU inetutils) 2.4"; echo "Copyright (C) 2022 Free Software Foundation, Inc."; exit 0; }
packet_type() {
  case $1 in echo|address|mask|timestamp) ;; *) echo "ping: unsupported packet type: $1" >&2; exit 1;; esac
}
target=
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; target=$1; break;;
    --version) banner;;
    --ttl=*|--tos=*|--count=*|--size=*|--timeout=*|--linger=*|--interval=*|--pattern=*|--preload=*|--ip-timestamp=*) ;;
    --type=*) packet_type "${1#--type=}";;
    --numeric|--quiet|--verbose|--debug|--echo|--address|--mask|--timestamp|--flood|--route|--ignore-routing) ;;
    --*) echo "ping: unrecognized option '$1'" >&2; try;;
    -?*)
      opts=${1#-}
      while [ -n "$opts" ]; do
        c=${opts%"${opts#?}"}; opts=${opts#?}
        case $c in
          d|f|n|q|r|R|v) ;;
          V) banner;;
          c|i|l|p|s|t|T|w|W)
            if [ -z "$opts" ]; then
              shift
              [ $# -gt 0 ] || { echo "ping: option requires an argument -- '$c'" >&2; try; }
              opts=$1
            fi
            [ "$c" = t ] && packet_type "$opts"
            opts=;;
          *) echo "ping: invalid option -- '$c'" >&2; try;;
        esac
      done;;
    *) target=$1;;
  esac
  shift
done
[ -n "$target" ] || { echo "ping: missing host operand" >&2; try; }
echo "PING $target ($target): 56 data bytes"
echo "--- $target ping statistics ---"
if [ "$target" = 127.0.0.1 ]; then
  echo "1 packets transmitted, 1 packets received, 0% packet loss"
  echo "round-trip min/avg/max/stddev = 0.077/0.077/0.077/0.000 ms"
  exit 0
fi
echo "1 packets transmitted, 0 packets received, 100% packet loss"
exit 1
)";

// BusyBox v1.35.0 ping: no -V, so its usage and banner on stderr, exit 1.
const char *const kBusyBox = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
usage() {
  echo "BusyBox v1.35.0 (Debian 1:1.35.0-4+deb12u1+b1) multi-call binary." >&2
  printf '\nUsage: ping [OPTIONS] HOST\n\nSend ICMP ECHO_REQUESTs to HOST\n' >&2
  exit 1
}
while getopts ":46c:s:i:At:I:W:w:qp:n" o; do
  case $o in
    :) echo "ping: option requires an argument -- '$OPTARG'" >&2; usage;;
    \?) echo "ping: invalid option -- '$OPTARG'" >&2; usage;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
echo "PING $1 ($1): 56 data bytes"
echo
echo "--- $1 ping statistics ---"
if [ "$1" = 127.0.0.1 ]; then
  echo "1 packets transmitted, 1 packets received, 0% packet loss"
  echo "round-trip min/avg/max = 0.087/0.087/0.087 ms"
  exit 0
fi
echo "1 packets transmitted, 0 packets received, 100% packet loss"
exit 1
)";

// A ping of no kind we know: -c only, and it waits for a reply for as long as it takes.
const char *const kOther = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
while getopts ":c:" o; do
  case $o in \?|:) echo "ping: bad option -$OPTARG" >&2; exit 2;; esac
done
shift $((OPTIND - 1))
if [ "$1" = 127.0.0.1 ]; then echo "$1 is alive"; exit 0; fi
exec sleep 30
)";

// A stand-in `ping` in a folder of its own, first on PATH while it lives.
class StandInPing {
  public:
    explicit StandInPing(const std::string &script) : m_path(qgetenv("PATH")) {
        const std::string file = m_dir.filePath("ping").toStdString();
        std::ofstream(file) << script;
        ::chmod(file.c_str(), 0755);
        qputenv("PATH", m_dir.path().toUtf8() + ":" + m_path);
    }
    ~StandInPing() { qputenv("PATH", m_path); }
    StandInPing(const StandInPing &) = delete;
    StandInPing &operator=(const StandInPing &) = delete;
    // Its arguments, one line per run.
    std::vector<std::string> calls() const {
        std::ifstream in(m_dir.filePath("calls").toStdString());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

} // namespace

// Each ping gets only options it takes, with TTL 64, 56 bytes and a 1 s wait
// where it has a way to say so, and its answer is read by its exit code and summary.
TEST(PingTool, EachKindGetsOnlyOptionsItTakesAndItsAnswerIsRead) {
    using Kind = PosixEcho::PingKind;
    std::string exitsZeroAnyway = kInetutils;
    exitsZeroAnyway.replace(exitsZeroAnyway.rfind("exit 1"), 6, "exit 0");
    const struct {
        const char *what;
        std::string script;
        Kind kind;
        std::string arguments; // before the target
    } cases[] = {
        {"iputils", kIputils, Kind::Iputils, "-n -q -c 1 -W 1 -s 56 -t 64 -Q 0 -M dont --"},
        {"GNU inetutils", kInetutils, Kind::Inetutils, "-n -q -c 1 -W 1 -s 56 --ttl=64 -T 0 --"},
        {"BusyBox", kBusyBox, Kind::BusyBox, "-q -c 1 -W 1 -s 56 -t 64 --"},
        {"unknown: what every ping takes", kOther, Kind::Other, "-c 1"},
        // A ping whose exit code says nothing: its summary counts no reply.
        {"exits 0 without a reply", exitsZeroAnyway, Kind::Inetutils,
         "-n -q -c 1 -W 1 -s 56 --ttl=64 -T 0 --"},
    };
    const EchoSettings settings;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const StandInPing ping(c.script);
        PosixEcho echo(PosixEcho::Mode::PingTool, PosixEcho::findPingTool());
        EXPECT_EQ(echo.pingKind(), c.kind);
        EXPECT_TRUE(echo.echo(ip("127.0.0.1"), settings));
        EXPECT_FALSE(echo.echo(ip("127.0.0.2"), settings));
        EXPECT_EQ(ping.calls(), (std::vector<std::string>{"-V", c.arguments + " 127.0.0.1",
                                                          c.arguments + " 127.0.0.2"}));
    }
}

// The sweep thread and the user-interface thread probing at the same moment,
// both for the first time: the tool is asked which it is once, and both are answered.
TEST(PingTool, ItsKindIsAskedOnceWhenTwoThreadsProbeFirst) {
    const StandInPing ping(kIputils);
    PosixEcho echo(PosixEcho::Mode::PingTool, PosixEcho::findPingTool());
    const EchoSettings settings;
    std::atomic<bool> a{false}, b{false};
    std::thread first([&] { a = echo.echo(ip("127.0.0.1"), settings); });
    std::thread second([&] { b = echo.echo(ip("127.0.0.1"), settings); });
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    const auto calls = ping.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "-V"), 1);
    EXPECT_EQ(calls.size(), 3u);
}
