#pragma once
// The ICMP echo facility behind the probe: one request, one answer or none,
// and the name lookup that comes before it. PosixEcho and WinEcho (IcmpSendEcho)
// implement it; the build takes the one for its system.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct EchoSettings {
    int size = 56; // echo data bytes
    int ttl = 64;
    int flags = 0; // IP header flags; only "don't fragment" (2) means anything here
    int tos = 0;
    int timeoutMs = 1000;
};

inline constexpr int kIpFlagDontFragment = 2;

class EchoFacility {
  public:
    virtual ~EchoFacility() = default;
    // One echo request to `address` (IPv4, network byte order). True only when
    // the matching reply arrived within the time-out. Never throws; callable
    // from several threads at once.
    virtual bool echo(std::uint32_t address, const EchoSettings &settings) = 0;
};

// The system's echo facility. Null when there is none; `error` then names why.
std::unique_ptr<EchoFacility> openSystemEcho(std::string &error);

// A dotted address as the system's inet_addr reads it, in network order;
// nothing for any other text (no lookup).
std::optional<std::uint32_t> dottedIPv4(const std::string &address);

// The address text as an IPv4 address in network order: a dotted address as
// the system's inet_addr reads it, else the first IPv4 address of a blocking
// name lookup; nothing when both fail.
std::optional<std::uint32_t> resolveIPv4(const std::string &address);

} // namespace platform
