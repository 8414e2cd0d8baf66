#include "reach/Fleet.h"

#include "platform/NameLookups.h"
#include "reach/Probe.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

// Shared with the lookup threads, which are detached: neither a stop nor a
// name given up on may wait for a lookup the system takes seconds to end.
struct Lookups {
    enum State { Waiting, Running, Done, GivenUp };
    std::vector<std::string> names;
    std::vector<std::optional<std::uint32_t>> found;
    std::vector<State> state;
    std::vector<Clock::time_point> started;
    Resolver resolve;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0, done = 0, running = 0; // guarded by lock
    bool abandoned = false;                      // guarded by lock

    // Takes names until none is left; a thread whose name was given up on
    // ends with it (another took its place).
    void work() {
        for (;;) {
            std::size_t j;
            {
                const std::lock_guard guard(lock);
                if (abandoned || next == names.size())
                    return;
                j = next++;
                state[j] = Running;
                started[j] = Clock::now();
                ++running;
            }
            std::optional<std::uint32_t> address;
            try {
                address = resolve(names[j]);
            } catch (...) {
                // out of memory in the lookup: not resolved
            }
            const std::lock_guard guard(lock);
            if (state[j] == GivenUp)
                return;
            found[j] = address;
            state[j] = Done;
            --running;
            ++done;
            changed.notify_all();
        }
    }

    // The lookups of `names`, none started yet.
    static std::shared_ptr<Lookups> make(std::vector<std::string> names, Resolver resolve) {
        auto l = std::make_shared<Lookups>();
        l->names = std::move(names);
        l->found.resize(l->names.size());
        l->state.resize(l->names.size(), Waiting);
        l->started.resize(l->names.size());
        l->resolve = resolve ? std::move(resolve) : Resolver(platform::resolveIPv4);
        return l;
    }

    static void start(const std::shared_ptr<Lookups> &self) {
        std::thread([self] { self->work(); }).detach();
    }

    // Waits until every name is done or given up on, giving up on each after
    // `timeout` from its start and starting another lookup in its place.
    // False after a stop.
    static bool wait(const std::shared_ptr<Lookups> &self, std::chrono::milliseconds timeout,
                     const std::atomic<bool> *stop) {
        Lookups &l = *self;
        std::unique_lock guard(l.lock);
        while (l.done < l.names.size()) {
            if (stop && stop->load())
                return false;
            const auto now = Clock::now();
            auto until = now + std::chrono::milliseconds(100);
            std::size_t replace = 0;
            for (std::size_t j = 0; j < l.names.size(); ++j) {
                if (l.state[j] != Running)
                    continue;
                if (now - l.started[j] >= timeout) {
                    l.state[j] = GivenUp;
                    --l.running;
                    ++l.done;
                    ++replace;
                } else {
                    until = std::min(until, l.started[j] + timeout);
                }
            }
            if (replace) {
                const std::size_t waiting = l.names.size() - l.next;
                guard.unlock();
                for (std::size_t k = 0; k < std::min(replace, waiting); ++k)
                    start(self);
                guard.lock();
                continue;
            }
            l.changed.wait_until(guard, until);
        }
        return true;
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
           Resolver resolve, const UnresolvedReport &unresolved) {
    std::vector<std::uint32_t> dotted;
    std::vector<std::size_t> dottedIndex, nameIndex;
    std::vector<std::string> toLookUp;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (const auto address = platform::dottedIPv4(addresses[i])) {
            dotted.push_back(*address);
            dottedIndex.push_back(i);
        } else {
            toLookUp.push_back(addresses[i]);
            nameIndex.push_back(i);
        }
    }
    const std::size_t names = toLookUp.size();
    const auto lookups = Lookups::make(std::move(toLookUp), std::move(resolve));
    struct Abandon {
        Lookups &lookups;
        ~Abandon() {
            const std::lock_guard guard(lookups.lock);
            lookups.abandoned = true;
        }
    } abandon{*lookups};
    for (std::size_t k = 0; k < std::min(kLookups, names); ++k)
        Lookups::start(lookups);

    if (!dotted.empty())
        echo.run(
            dotted, settings, interval,
            [&](std::size_t i, const platform::EchoOutcome &o) { report(dottedIndex[i], o); },
            stop);

    const auto timeout = std::chrono::milliseconds(std::max(1, settings.timeoutMs));
    if (!Lookups::wait(lookups, timeout, stop))
        return;
    std::vector<std::uint32_t> resolved;
    std::vector<std::size_t> resolvedIndex;
    for (std::size_t j = 0; j < names; ++j) {
        if (stop && stop->load())
            return;
        std::optional<std::uint32_t> found;
        bool givenUp;
        {
            const std::lock_guard guard(lookups->lock);
            found = lookups->found[j];
            givenUp = lookups->state[j] == Lookups::GivenUp;
        }
        if (found) {
            resolved.push_back(*found);
            resolvedIndex.push_back(nameIndex[j]);
        } else {
            if (unresolved)
                unresolved(nameIndex[j], givenUp ? Unresolved::TimedOut : Unresolved::NotFound);
            report(nameIndex[j], {});
        }
    }
    if (!resolved.empty())
        echo.run(
            resolved, settings, interval,
            [&](std::size_t i, const platform::EchoOutcome &o) { report(resolvedIndex[i], o); },
            stop);
}

std::optional<std::uint32_t> resolveWithin(const std::string &address,
                                           std::chrono::milliseconds timeout, Unresolved &why,
                                           Resolver resolve) {
    if (const auto dotted = platform::dottedIPv4(address))
        return dotted;
    using Found = std::optional<std::uint32_t>;
    struct Wait {
        std::mutex lock;
        std::condition_variable heard;
        bool done = false, failed = false;
        Found found;
    };
    const auto wait = std::make_shared<Wait>();
    // One lookup per name on the process's bounded pool, shared by every
    // probe that waits for it meanwhile; a probe given up on leaves it to
    // the others (or to nobody: it ends unheard, holding one thread).
    const std::string key = (resolve ? "custom IPv4 " : "IPv4 ") + address;
    if (!resolve)
        resolve = platform::resolveIPv4;
    const std::uint64_t ticket = platform::lookups::ask(
        key,
        [address, resolve] {
            return std::static_pointer_cast<const void>(
                std::make_shared<const Found>(resolve(address)));
        },
        [wait](const platform::lookups::Answer &answer, const std::string &) {
            const std::lock_guard guard(wait->lock);
            if (answer)
                wait->found = *static_cast<const Found *>(answer.get());
            wait->failed = !answer;
            wait->done = true;
            wait->heard.notify_all();
        });
    std::unique_lock guard(wait->lock);
    if (!wait->heard.wait_for(guard, timeout, [&] { return wait->done; })) {
        guard.unlock();
        platform::lookups::giveUp(key, ticket);
        guard.lock();
    }
    // Heard after all while giving up: taken.
    why = !wait->done    ? Unresolved::TimedOut
          : wait->failed ? Unresolved::NotLookedUp
                         : Unresolved::NotFound;
    return wait->found;
}

std::string unresolvedText(const std::string &address, Unresolved why, int timeoutMs) {
    if (why == Unresolved::TimedOut)
        return "the name did not resolve within " + std::to_string(timeoutMs) + " ms";
    if (why == Unresolved::NotLookedUp)
        return "no name lookup could start (no thread to be had)";
    if (address.find(':') != std::string::npos)
        return "an IPv6 address (the echo is sent over IPv4)";
    return "the name does not resolve to an IPv4 address";
}

} // namespace fleet
