#pragma once
// ICMP echo in tests: packet helpers for crafted replies and a recording echo
// facility for the probe.
#include "platform/Echo.h"
#include "platform/FleetEcho.h"
#include "platform/IcmpPacket.h"
#include "reach/Fleet.h"
#include "reach/Probe.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace echotest {

namespace icmp = platform::icmp;
using Bytes = std::vector<std::uint8_t>;

// A dotted address in network order.
inline std::uint32_t ip(const char *dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    const std::uint8_t bytes[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c),
                                   std::uint8_t(d)};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

inline void put16(Bytes &b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

inline void fixChecksum(Bytes &b, std::size_t at = 0) {
    put16(b, at + 2, 0);
    put16(b, at + 2, icmp::checksum(b.data() + at, b.size() - at));
}

struct CountingEcho : platform::EchoFacility {
    std::atomic<int> calls{0};
    std::uint32_t lastAddress = 0;
    platform::EchoSettings lastSettings;
    bool echo(std::uint32_t address, const platform::EchoSettings &s) override {
        ++calls;
        lastAddress = address;
        lastSettings = s;
        return true;
    }
};

// Puts an echo facility in place for the lifetime of the object.
struct UseEcho {
    platform::EchoFacility *saved;
    explicit UseEcho(platform::EchoFacility *e) : saved(SetEchoFacility(e)) {}
    ~UseEcho() { SetEchoFacility(saved); }
    UseEcho(const UseEcho &) = delete;
    UseEcho &operator=(const UseEcho &) = delete;
};

// A fleet echo that answers from a table: an address in `answers` answers with
// that round-trip time (unless its request's index is in `lost`), any other
// stays silent. Outcomes come answered first, in reverse order, as a real
// network mixes them. Records every run.
struct TableFleetEcho : platform::FleetEcho {
    std::map<std::uint32_t, double> answers;
    std::set<std::size_t> lost;
    struct Run {
        std::vector<std::uint32_t> addresses;
        platform::EchoSettings settings;
        std::chrono::microseconds interval;
    };
    std::vector<Run> runs;
    std::function<void()> beforeRun; // e.g. changing `answers` between rounds

    void run(const std::vector<std::uint32_t> &addresses, const platform::EchoSettings &settings,
             std::chrono::microseconds interval, const Report &report,
             const std::atomic<bool> *stop) override {
        if (beforeRun)
            beforeRun();
        runs.push_back({addresses, settings, interval});
        const auto answering = [&](std::size_t i) {
            return answers.count(addresses[i]) && !lost.count(i);
        };
        for (std::size_t i = addresses.size(); i-- > 0;)
            if (answering(i) && !(stop && *stop))
                report(i, {true, answers.at(addresses[i])});
        for (std::size_t i = 0; i < addresses.size(); ++i)
            if (!answering(i) && !(stop && *stop))
                report(i, {});
    }
};

// Puts a fleet echo in place for the lifetime of the object.
struct UseFleetEcho {
    platform::FleetEcho *saved;
    explicit UseFleetEcho(platform::FleetEcho *e) : saved(fleet::setFleetEcho(e)) {}
    ~UseFleetEcho() { fleet::setFleetEcho(saved); }
    UseFleetEcho(const UseFleetEcho &) = delete;
    UseFleetEcho &operator=(const UseFleetEcho &) = delete;
};

} // namespace echotest
