#include "reach/Fleet.h"

#include "reach/Probe.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fleet {

namespace {

// Shared with the lookup threads, which are detached: a stop must not wait for
// a lookup the system takes seconds to give up on.
struct Lookups {
    std::vector<std::string> names;
    std::vector<std::optional<std::uint32_t>> found;
    Resolver resolve;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0, done = 0; // guarded by lock
    bool abandoned = false;         // guarded by lock

    void work() {
        for (;;) {
            std::size_t j;
            {
                const std::lock_guard guard(lock);
                if (abandoned || next == names.size())
                    return;
                j = next++;
            }
            std::optional<std::uint32_t> address;
            try {
                address = resolve(names[j]);
            } catch (...) {
                // out of memory in the lookup: not resolved
            }
            const std::lock_guard guard(lock);
            found[j] = address;
            ++done;
            changed.notify_all();
        }
    }
};

std::mutex g_openLock;
std::unique_ptr<platform::FleetEcho> g_system; // guarded by g_openLock
std::atomic<platform::FleetEcho *> g_override{nullptr};

} // namespace

platform::FleetEcho *fleetEcho(std::string &error) {
    error.clear();
    if (platform::FleetEcho *echo = g_override.load())
        return echo;
    const std::lock_guard guard(g_openLock);
    if (!g_system) {
        g_system = platform::openFleetEcho(error);
        if (!g_system)
            error = "no ICMP echo facility available (" + error + ")";
    }
    return g_system.get();
}

platform::FleetEcho *setFleetEcho(platform::FleetEcho *echo) {
    return g_override.exchange(echo);
}

platform::EchoSettings echoSettings(int timeoutMs) {
    platform::EchoSettings s;
    s.size = Ping1.Size;
    s.ttl = Ping1.TTL;
    s.flags = Ping1.Flags;
    s.tos = Ping1.TOS;
    s.timeoutMs = timeoutMs;
    return s;
}

void probe(platform::FleetEcho &echo, const std::vector<std::string> &addresses,
           const platform::EchoSettings &settings, std::chrono::microseconds interval,
           const platform::FleetEcho::Report &report, const std::atomic<bool> *stop,
           Resolver resolve) {
    std::vector<std::uint32_t> dotted;
    std::vector<std::size_t> dottedIndex, nameIndex;
    auto lookups = std::make_shared<Lookups>();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (const auto address = platform::dottedIPv4(addresses[i])) {
            dotted.push_back(*address);
            dottedIndex.push_back(i);
        } else {
            lookups->names.push_back(addresses[i]);
            nameIndex.push_back(i);
        }
    }
    lookups->found.resize(lookups->names.size());
    lookups->resolve = resolve ? std::move(resolve) : Resolver(platform::resolveIPv4);
    struct Abandon {
        Lookups &lookups;
        ~Abandon() {
            const std::lock_guard guard(lookups.lock);
            lookups.abandoned = true;
        }
    } abandon{*lookups};
    for (std::size_t k = 0; k < std::min(kLookups, lookups->names.size()); ++k)
        std::thread([lookups] { lookups->work(); }).detach();

    if (!dotted.empty())
        echo.run(
            dotted, settings, interval,
            [&](std::size_t i, const platform::EchoOutcome &o) { report(dottedIndex[i], o); },
            stop);

    std::vector<std::uint32_t> resolved;
    std::vector<std::size_t> resolvedIndex;
    {
        std::unique_lock guard(lookups->lock);
        while (lookups->done < lookups->names.size()) {
            if (stop && stop->load())
                return;
            lookups->changed.wait_for(guard, std::chrono::milliseconds(100));
        }
    }
    for (std::size_t j = 0; j < lookups->names.size(); ++j) {
        if (stop && stop->load())
            return;
        if (lookups->found[j]) {
            resolved.push_back(*lookups->found[j]);
            resolvedIndex.push_back(nameIndex[j]);
        } else {
            report(nameIndex[j], {});
        }
    }
    if (!resolved.empty())
        echo.run(
            resolved, settings, interval,
            [&](std::size_t i, const platform::EchoOutcome &o) { report(resolvedIndex[i], o); },
            stop);
}

} // namespace fleet
