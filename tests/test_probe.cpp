// The probe: reply matching on crafted packets, address reading, and real echo
// on loopback and inside network namespaces the tests create.
#include "platform/IcmpPacket.h"
#include "platform/PosixEcho.h"
#include "reach/Probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
