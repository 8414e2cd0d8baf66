#include "session/Health.h"

#include "platform/Text.h"
#include "session/Recipes.h"
#include "session/Runner.h"

namespace session {

std::optional<bool> registered(const Health &health, std::string_view service) {
    if (!health.status || health.status->state != reply::Lines::Whole)
        return std::nullopt;
    for (const reply::Service &s : health.status->services)
        if (s.name == service)
            return s.online;
    return std::nullopt;
}

std::string registrationWord(std::optional<bool> registered) {
    return !registered ? std::string() : *registered ? "registered" : "unregistered";
}

const std::vector<reply::FarSite> *sites(const Health &health) {
    if (!health.calls || health.calls->state != reply::Lines::Whole)
        return nullptr;
    return &health.calls->sites;
}

bool toldNothing(const Health &health) {
    return !sites(health) && (!health.status || health.status->state != reply::Lines::Whole);
}

std::string farSiteName(const reply::FarSite &site) {
    return platform::toUtf8(site.name.empty() ? site.number : site.name);
}

std::string farSiteNames(const std::vector<reply::FarSite> &sites) {
    std::string all;
    for (const reply::FarSite &s : sites) {
        if (!all.empty())
            all += "; ";
        all += farSiteName(s);
    }
    return all;
}

std::optional<std::string> busyReason(const Health &health) {
    const auto *in = sites(health);
    if (!in)
        return std::string("it does not report whether it is in a call");
    if (!in->empty())
        return "in a call with " + farSiteNames(*in);
    return std::nullopt;
}

HealthRun readHealth(const std::vector<Target> &targets, bool withStatus, int jobs, int timeoutMs,
                     int totalMs) {
    HealthRun run;
    run.reads.resize(targets.size());
    std::vector<Session *> all;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto s = std::make_unique<Session>(targets[i], healthSteps(withStatus), timeoutMs);
        s->setTotalLimit(totalMs);
        Health &read = run.reads[i];
        s->onReply = [&read](std::size_t, const Reply &r) {
            read.merge(r);
            return true;
        };
        all.push_back(s.get());
        run.sessions.push_back(std::move(s));
    }
    runAll(all, jobs);
    for (Session *s : all)
        s->onReply = nullptr;
    return run;
}

} // namespace session
