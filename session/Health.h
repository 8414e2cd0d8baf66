#pragma once
// The health of a device: its "status" and "callinfo all" over one
// connection, and what the replies say in words (for health, calls,
// check-health, reboot and the exporter alike).
#include "console/ReplyParser.h"
#include "session/Session.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// What one device told; a reply that is missing or NotKnown told nothing.
struct Health {
    std::optional<reply::StatusReply> status;
    std::optional<reply::CallInfoReply> calls;

    void merge(const Reply &r) {
        Reply all;
        all.status = status;
        all.callInfo = calls;
        all.merge(r);
        status = std::move(all.status);
        calls = std::move(all.callInfo);
    }
};

// Whether the unit is registered with its gatekeeper ("gatekeeper") or SIP
// registrar ("sipserver"): online is registered; none when not reported.
std::optional<bool> registered(const Health &health, std::string_view service);
// "registered", "unregistered", or empty when not reported.
std::string registrationWord(std::optional<bool> registered);
// The sites in the call (none outside one), or null when not reported.
const std::vector<reply::FarSite> *sites(const Health &health);
// Neither its services nor its calls: the device told nothing (it does not
// know the commands, or its replies never ended).
bool toldNothing(const Health &health);
// A far site as people know it: its name, or its number when it has none (UTF-8).
std::string farSiteName(const reply::FarSite &site);
// Every site's name, joined by "; ".
std::string farSiteNames(const std::vector<reply::FarSite> &sites);

// Why a command that stops a call (reboot) must not go to this device: "in a
// call with <far sites>", or that the device does not report its calls
// (nothing then says it is free); none when it is outside a call.
std::optional<std::string> busyReason(const Health &health);

struct HealthRun {
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<Health> reads; // one per target, in order
};
// Asks each target, on one connection and up to `jobs` at once, "status"
// (when `withStatus`) and then "callinfo all", the pause between them.
// `timeoutMs` bounds each wait, `totalMs` (when above 0) each device's whole exchange.
HealthRun readHealth(const std::vector<Target> &targets, bool withStatus, int jobs, int timeoutMs,
                     int totalMs = 0);

} // namespace session
