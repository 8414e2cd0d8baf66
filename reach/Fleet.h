#pragma once
// Reachability of many devices at once: one echo to each address as the list
// holds it, all in flight together. Dotted addresses are probed at once; names
// are looked up meanwhile, a few at a time, each given up after the echo's
// time-out, and probed after; a name that does not resolve is not reachable
// and nothing is sent to it.
#include "platform/FleetEcho.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

using Resolver = std::function<std::optional<std::uint32_t>(const std::string &address)>;

// Lookups running at once (not counting those given up on, which the system
// ends in its own time).
inline constexpr std::size_t kLookups = 8;

// Why a name has no address.
// NotLookedUp: no lookup could start (a thread limit).
enum class Unresolved { NotFound, TimedOut, NotLookedUp };
// Why an address text (UTF-8) gave nothing to probe, for messages.
std::string unresolvedText(const std::string &address, Unresolved why, int timeoutMs);
using UnresolvedReport = std::function<void(std::size_t index, Unresolved why)>;

// The fleet echo that commands use: the one put in place by setFleetEcho, else
// the system's, opened at the first call. Null when the system has none;
// `error` then says why.
platform::FleetEcho *fleetEcho(std::string &error);

// Puts another fleet echo in place (tests); null goes back to the system's.
// Returns the one it replaced.
platform::FleetEcho *setFleetEcho(platform::FleetEcho *echo);

// The probe's own settings (56 bytes, TTL 64, TOS 0, flags 0) with `timeoutMs`.
platform::EchoSettings echoSettings(int timeoutMs);

// Reports each index of `addresses` once, on the calling thread, as its
// outcome comes; returns when all are reported or soon after `stop` turns
// true. `resolve` looks a name up (the system's lookup when empty), each
// lookup given up after settings.timeoutMs; `unresolved` hears of each name
// without an address just before its report.
void probe(platform::FleetEcho &echo, const std::vector<std::string> &addresses,
           const platform::EchoSettings &settings, std::chrono::microseconds interval,
           const platform::FleetEcho::Report &report, const std::atomic<bool> *stop = nullptr,
           Resolver resolve = {}, const UnresolvedReport &unresolved = {});

// The address of one name (or dotted address), waited for `timeout` at most;
// `why` says why there is none. The lookup runs on the process's bounded pool
// (platform/NameLookups), one per name however many wait for it.
std::optional<std::uint32_t> resolveWithin(const std::string &address,
                                           std::chrono::milliseconds timeout, Unresolved &why,
                                           Resolver resolve = {});

} // namespace fleet
