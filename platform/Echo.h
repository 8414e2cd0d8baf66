#pragma once
// The ICMP echo facility behind the probe: one request, one answer or none.
// PosixEcho is the Linux/POSIX one; an IcmpSendEcho version can sit beside it.
#include <cstdint>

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

} // namespace platform
