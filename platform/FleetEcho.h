#pragma once
// Echo to a whole fleet at once: one request to each of many addresses, all
// of them in flight together, the sends paced. PosixFleetEcho and WinFleetEcho
// implement it; the build takes the one for its system.
#include "platform/Echo.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct EchoOutcome {
    bool answered = false;
    double rttMs = 0; // from the send to the answer; 0 when not answered
    bool operator==(const EchoOutcome &) const = default;
};

class FleetEcho {
  public:
    virtual ~FleetEcho() = default;
    using Report = std::function<void(std::size_t index, const EchoOutcome &outcome)>;

    // One echo request to each of `addresses` (IPv4, network order) with
    // `settings`, sent in their order and no two closer than `interval`; a
    // request does not wait for the answers to earlier ones. `report` is
    // called on the calling thread once per index, as soon as its outcome is
    // known. Returns when every outcome is reported, or soon after `stop`
    // turns true (outcomes not known by then are not reported). Throws only
    // what `report` throws, or when out of memory.
    virtual void run(const std::vector<std::uint32_t> &addresses, const EchoSettings &settings,
                     std::chrono::microseconds interval, const Report &report,
                     const std::atomic<bool> *stop = nullptr) = 0;
};

// The system's fleet echo, by the same way the single probe uses. Null when
// there is none; `error` then names why.
std::unique_ptr<FleetEcho> openFleetEcho(std::string &error);

} // namespace platform
