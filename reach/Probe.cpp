#include "reach/Probe.h"

#include "platform/SharedEcho.h"

#include <atomic>
#include <memory>
#include <mutex>

TPing Ping1;

namespace {

std::mutex g_openLock;
std::unique_ptr<platform::EchoFacility> g_system; // guarded by g_openLock
std::atomic<platform::EchoFacility *> g_override{nullptr};
std::atomic<platform::EchoFacility *> g_opened{nullptr};
std::unique_ptr<platform::EchoFacility> g_shared; // guarded by g_openLock
std::atomic<platform::EchoFacility *> g_sharedOpened{nullptr};

} // namespace

std::string OpenEchoService() {
    const std::lock_guard lock(g_openLock);
    if (g_system)
        return {};
    std::string error;
    g_system = platform::openSystemEcho(error);
    if (!g_system)
        return "No ICMP echo facility available (" + error + ")";
    g_opened = g_system.get();
    return {};
}

platform::EchoFacility *SetEchoFacility(platform::EchoFacility *facility) {
    return g_override.exchange(facility);
}

std::optional<std::uint32_t> ResolveIPv4(const std::string &address) {
    return platform::resolveIPv4(address);
}

platform::EchoFacility *EchoService() {
    platform::EchoFacility *echo = g_override.load();
    if (!echo) {
        echo = g_opened.load();
        // A caller that never opened the service (a tool, a test) gets it now.
        if (!echo && OpenEchoService().empty())
            echo = g_opened.load();
    }
    return echo;
}

platform::EchoFacility *SharedEchoService() {
    if (platform::EchoFacility *echo = g_override.load())
        return echo;
    if (platform::EchoFacility *echo = g_sharedOpened.load())
        return echo;
    const std::lock_guard lock(g_openLock);
    if (!g_shared) {
        std::string error;
        g_shared = platform::openSharedEcho(error);
        g_sharedOpened = g_shared.get();
    }
    return g_shared.get();
}

bool ProbeAddress(const std::string &address) {
    try {
        platform::EchoFacility *echo = EchoService();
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
