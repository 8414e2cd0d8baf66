/*
 * Reports registrations and call state from one reply, merged into a fresh session::Health.
 * health() fails when toldNothing finds nothing in it; otherwise writeHealth writes what the
 * device told and leaves out the families it said nothing about.
 */
#include "exporter/Modules.h"

#include "session/Health.h"

namespace exporter::modules {

namespace {

void writeHealth(expo::Writer &w, const session::Health &h) {
    const std::pair<const char *, const char *> services[] = {{"gatekeeper", "gatekeeper"},
                                                              {"sipserver", "sip"}};
    bool started = false;
    for (const auto &[reported, label] : services) {
        // A service the device did not report is skipped, since a 0 would read as not registered.
        // The header goes out once, before the first sample.
        if (const auto on = registered(h, reported)) {
            if (!started)
                w.family("mirvale_registered", "gauge",
                         "Whether the endpoint is registered (1) with its gatekeeper or SIP "
                         "registrar, as it reports.");
            started = true;
            w.sample("mirvale_registered", {{"service", label}}, *on ? 1 : 0);
        }
    }
    // Null means the sites are unknown and writes nothing; an empty list means no call, so both
    // gauges are 0.
    if (const auto *in = sites(h)) {
        w.gauge("mirvale_in_call", "Whether the endpoint is in a call (1) or not (0).",
                in->empty() ? 0 : 1);
        w.gauge("mirvale_call_sites", "Far sites in the endpoint's call.", double(in->size()));
    }
}

} // namespace

std::string health(expo::Writer &w, const session::Reply &heard) {
    session::Health health;
    health.merge(heard);
    // As check-health: a device that told nothing is no success.
    if (toldNothing(health))
        return "it reports neither its services (status) nor its calls (callinfo all)";
    writeHealth(w, health);
    return {};
}

} // namespace exporter::modules
