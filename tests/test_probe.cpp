// The probe: reply matching on crafted packets, address reading, and real echo
// to 127.0.0.1 through the system's facility (test_probe_posix.cpp has the
// network namespaces).
#include "platform/IcmpPacket.h"
#include "reach/Probe.h"
#include "support/Echo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using platform::EchoSettings;
using namespace echotest;

namespace {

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
