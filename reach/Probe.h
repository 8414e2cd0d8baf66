#pragma once
// The reachability probe: one ICMP echo request to a device's address.
#include "platform/Echo.h"

#include <cstdint>
#include <optional>
#include <string>

// Settings of the main window's ping component, the same for every probe.
// FormCreate sets Timeout before any probe can run; nothing changes them later.
struct TPing {
    int Size = 56;
    int TTL = 64;
    int Flags = 0;
    int TOS = 0;
    int Timeout = 1000; // ms
};

extern TPing Ping1;

// Opens the system's echo facility once. Empty on success, otherwise a text
// naming why no way of sending ICMP echo is available (the program must not
// start then). Calling it again after success does nothing.
std::string OpenEchoService();

// Puts another echo facility in place (tests, or a platform of its own);
// null goes back to the system's one. Returns the one it replaced.
platform::EchoFacility *SetEchoFacility(platform::EchoFacility *facility);

// The echo facility probes use: the one put in place, else the system's,
// opened now if it was not; null when the system has none.
platform::EchoFacility *EchoService();

// The echo facility for many probes at once (mirvalectl serve): the one put
// in place, else the system's shared one (every request on one socket),
// opened at the first call; null when the system has none.
platform::EchoFacility *SharedEchoService();

// The address text as an IPv4 address in network order: a dotted address as
// inet_addr reads it ("10.1", "0x7f.1" included), else the first IPv4 address
// of a blocking name lookup; nothing when the lookup fails.
std::optional<std::uint32_t> ResolveIPv4(const std::string &address);

// One echo request with Ping1's settings; true when answered in time. Blocks
// for at most the name lookup plus Ping1.Timeout. Never throws; safe from the
// UI thread and the sweep thread at the same moment.
bool ProbeAddress(const std::string &address);
