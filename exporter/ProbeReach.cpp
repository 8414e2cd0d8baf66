/*
 * Resolves the target's address, sends one ICMP echo and times it, writing the round trip in
 * seconds only when a reply came. Both the resolving and the echo get the smaller of the
 * configured timeout and what remains of the deadline.
 */
#include "exporter/Modules.h"

#include "platform/Text.h"
#include "reach/Fleet.h"
#include "reach/Probe.h"

#include <algorithm>

namespace exporter::modules {

namespace {

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A past deadline gives 0, not a negative timeout; the cap of 86400000 ms keeps the count
    // within an int.
    return int(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

} // namespace

std::string reach(expo::Writer &w, const Target &target, Clock::time_point deadline) {
    platform::EchoFacility *echo = SharedEchoService();
    if (!echo)
        return "no ICMP echo facility on this system";
    fleet::Unresolved why{};
    const auto address = fleet::resolveWithin(
        target.address, std::chrono::milliseconds(std::min(msLeft(deadline), Ping1.Timeout)), why);
    if (!address)
        return fleet::unresolvedText(platform::toUtf8(target.address), why, Ping1.Timeout);
    // Resolving has used part of the deadline, so the rest is measured again: with 5000 ms at the
    // start and 3000 spent, the echo gets at most 2000.
    platform::EchoSettings settings =
        fleet::echoSettings(std::min(Ping1.Timeout, msLeft(deadline)));
    if (settings.timeoutMs <= 0)
        return "the scrape's deadline passed before the echo";
    const auto sent = Clock::now();
    const bool answered = echo->echo(*address, settings);
    const double rtt = std::chrono::duration<double>(Clock::now() - sent).count();
    if (!answered)
        return "no echo reply in " + std::to_string(settings.timeoutMs) + " ms";
    w.family("probe_icmp_duration_seconds", "gauge",
             "Duration of the ICMP echo by phase, in seconds.");
    w.sample("probe_icmp_duration_seconds", {{"phase", "rtt"}}, rtt);
    return {};
}

} // namespace exporter::modules
