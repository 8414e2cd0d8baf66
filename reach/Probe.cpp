#include "reach/Probe.h"

#include "platform/PosixEcho.h"

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

TPing Ping1;

namespace {

std::mutex g_openLock;
std::unique_ptr<platform::EchoFacility> g_system; // guarded by g_openLock
std::atomic<platform::EchoFacility *> g_override{nullptr};
std::atomic<platform::EchoFacility *> g_opened{nullptr};

} // namespace

std::string OpenEchoService() {
    const std::lock_guard lock(g_openLock);
    if (g_system)
        return {};
    std::string error;
    g_system = platform::PosixEcho::open(error);
    if (!g_system)
        return "No ICMP echo facility available (" + error + ")";
    g_opened = g_system.get();
    return {};
}

platform::EchoFacility *SetEchoFacility(platform::EchoFacility *facility) {
    return g_override.exchange(facility);
}

std::optional<std::uint32_t> ResolveIPv4(const std::string &address) {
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

bool ProbeAddress(const std::string &address) {
    try {
        platform::EchoFacility *echo = g_override.load();
        if (!echo) {
            echo = g_opened.load();
            // A caller that never opened the service (a tool, a test) gets it now.
            if (!echo && OpenEchoService().empty())
                echo = g_opened.load();
        }
        if (!echo)
            return false;
        const std::optional<std::uint32_t> target = ResolveIPv4(address);
        if (!target)
            return false; // nothing sent for a name that does not resolve
        platform::EchoSettings settings;
        settings.size = Ping1.Size;
        settings.ttl = Ping1.TTL;
        settings.flags = Ping1.Flags;
        settings.tos = Ping1.TOS;
        settings.timeoutMs = Ping1.Timeout;
        return echo->echo(*target, settings);
    } catch (...) {
        return false;
    }
}
