#include "exporter/Prober.h"

#include "exporter/Exposition.h"
#include "platform/Ascii.h"
#include "platform/Text.h"
#include "reach/Fleet.h"
#include "reach/Probe.h"
#include "session/CallFigures.h"
#include "session/Health.h"
#include "session/Recipes.h"
#include "session/Runner.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace exporter {

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// How often a waiting probe asks whether it should end now.
constexpr auto kPoll = std::chrono::milliseconds(100);

Clock::time_point nextPoll(Clock::time_point deadline) {
    return std::min(deadline, Clock::now() + kPoll);
}

// probe_success and probe_duration_seconds after the module's own families.
ProbeResult finish(bool success, expo::Writer &w, Clock::time_point start, std::string why = {}) {
    w.gauge("probe_success", "Whether the probe succeeded (1) or not (0).", success ? 1 : 0);
    w.gauge("probe_duration_seconds", "How long the probe took, in seconds.", secondsSince(start));
    return {success, w.text(), std::move(why)};
}

void writeHealth(expo::Writer &w, const session::Health &h) {
    const std::pair<const char *, const char *> services[] = {{"gatekeeper", "gatekeeper"},
                                                              {"sipserver", "sip"}};
    bool started = false;
    for (const auto &[reported, label] : services) {
        if (const auto on = registered(h, reported)) {
            if (!started)
                w.family("mirvale_registered", "gauge",
                         "Whether the endpoint is registered (1) with its gatekeeper or SIP "
                         "registrar, as it reports.");
            started = true;
            w.sample("mirvale_registered", {{"service", label}}, *on ? 1 : 0);
        }
    }
    if (const auto *in = sites(h)) {
        w.gauge("mirvale_in_call", "Whether the endpoint is in a call (1) or not (0).",
                in->empty() ? 0 : 1);
        w.gauge("mirvale_call_sites", "Far sites in the endpoint's call.", double(in->size()));
    }
}

void writeCall(expo::Writer &w, const session::Statistics &stats) {
    const bool inCall = stats.kind == session::Statistics::Kind::Figures;
    w.gauge("mirvale_in_call", "Whether the endpoint is in a call (1) or not (0).", inCall ? 1 : 0);
    if (!inCall)
        return;
    auto labels = [](const session::Channel &c) {
        return expo::Labels{{"media", c.media}, {"direction", c.direction}};
    };
    const auto &channels = session::kChannels;
    w.family("mirvale_call_packets_lost_total", "counter",
             "Packets lost on a channel of the call, since the call began.");
    for (std::size_t i = 0; i < channels.size(); ++i)
        w.sample("mirvale_call_packets_lost_total", labels(channels[i]),
                 double(stats.figures[i].lost));
    w.family("mirvale_call_rate_bytes_per_second", "gauge", "A channel's rate in the call.");
    // kbit/s in bytes per second, Prometheus's base unit.
    for (std::size_t i = 0; i < channels.size(); ++i)
        w.sample("mirvale_call_rate_bytes_per_second", labels(channels[i]),
                 stats.figures[i].kbps * 1000 / 8);
    bool any = false;
    for (const session::ChannelFigures &f : stats.figures)
        any = any || f.jitterMs;
    if (!any)
        return;
    w.family("mirvale_call_jitter_seconds", "gauge", "A channel's jitter in the call.");
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (const auto ms = stats.figures[i].jitterMs)
            w.sample("mirvale_call_jitter_seconds", labels(channels[i]), *ms / 1000.0);
}

} // namespace

std::optional<Module> moduleNamed(std::string_view name) {
    for (Module m : kModules)
        if (name == moduleName(m))
            return m;
    return std::nullopt;
}

const char *moduleName(Module module) {
    switch (module) {
    case Module::Reach:
        return "reach";
    case Module::Info:
        return "info";
    case Module::Health:
        return "health";
    case Module::Call:
        return "call";
    }
    return "";
}

ProbeResult Prober::run(Module module, const Target &target, const std::string &stored,
                        Clock::time_point deadline, const Cancelled &cancelled) {
    try {
        return module == Module::Reach ? reach(target, deadline)
                                       : telnet(module, target, stored, deadline, cancelled);
    } catch (const std::exception &e) {
        expo::Writer w;
        return finish(false, w, Clock::now(), std::string("the probe failed: ") + e.what());
    }
}

ProbeResult Prober::reach(const Target &target, Clock::time_point deadline) {
    const auto start = Clock::now();
    expo::Writer w;
    platform::EchoFacility *echo = SharedEchoService();
    if (!echo)
        return finish(false, w, start, "no ICMP echo facility on this system");
    fleet::Unresolved why{};
    const auto address = fleet::resolveWithin(
        target.address, std::chrono::milliseconds(std::min(msLeft(deadline), Ping1.Timeout)), why);
    if (!address)
        return finish(false, w, start,
                      fleet::unresolvedText(platform::toUtf8(target.address), why, Ping1.Timeout));
    platform::EchoSettings settings =
        fleet::echoSettings(std::min(Ping1.Timeout, msLeft(deadline)));
    if (settings.timeoutMs <= 0)
        return finish(false, w, start, "the scrape's deadline passed before the echo");
    const auto sent = Clock::now();
    const bool answered = echo->echo(*address, settings);
    const double rtt = secondsSince(sent);
    if (!answered)
        return finish(false, w, start,
                      "no echo reply in " + std::to_string(settings.timeoutMs) + " ms");
    w.family("probe_icmp_duration_seconds", "gauge",
             "Duration of the ICMP echo by phase, in seconds.");
    w.sample("probe_icmp_duration_seconds", {{"phase", "rtt"}}, rtt);
    return finish(true, w, start);
}

std::shared_ptr<std::timed_mutex> Prober::deviceLock(const std::string &address) {
    std::lock_guard lock(m_mutex);
    auto &slot = m_devices[address];
    if (!slot)
        slot = std::make_shared<std::timed_mutex>();
    return slot;
}

bool Prober::takeSession(Clock::time_point deadline, const Cancelled &cancelled) {
    std::unique_lock lock(m_mutex);
    while (!m_changed.wait_until(lock, nextPoll(deadline), [this] { return m_free > 0; }))
        if (Clock::now() >= deadline || cancelled())
            return false;
    --m_free;
    return true;
}

int Prober::heldBack() {
    std::lock_guard lock(m_mutex);
    return int(m_held.size());
}

void Prober::release(const std::function<bool(const std::string &, const std::string &)> &stores) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_held.begin(); it != m_held.end();)
        it = stores && stores(it->first, it->second) ? std::next(it) : m_held.erase(it);
}

void Prober::giveSession() {
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    m_changed.notify_one();
}

ProbeResult Prober::telnet(Module module, const Target &target, const std::string &stored,
                           Clock::time_point deadline, const Cancelled &cancelled) {
    const auto start = Clock::now();
    expo::Writer w;
    static const std::string kCut = "the probe was cut: its client has gone or the exporter stops";
    // One session per device: a second probe of it waits for the first.
    const auto device = deviceLock(target.address);
    std::unique_lock<std::timed_mutex> mine(*device, std::defer_lock);
    while (!mine.try_lock_until(nextPoll(deadline))) {
        if (Clock::now() >= deadline)
            return finish(false, w, start,
                          "the scrape's deadline passed while another probe of the device ran");
        if (cancelled())
            return finish(false, w, start, kCut);
    }
    // Looked at with the device's turn held: probes that waited for the one
    // that was refused send nothing either.
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_held.find(target.address); it != m_held.end()) {
            if (it->second == stored) {
                ProbeResult held = finish(false, w, start,
                                          "held back: its stored password was refused, and "
                                          "nothing is sent until it changes in the list or SIGHUP");
                held.hold = Hold::Held;
                return held;
            }
            m_held.erase(it);
        }
    }
    if (!takeSession(deadline, cancelled))
        return finish(false, w, start,
                      cancelled() ? kCut
                                  : "the scrape's deadline passed while waiting for a free Telnet "
                                    "session (--max-sessions)");
    struct Give {
        Prober &p;
        ~Give() {
            --p.m_inFlight;
            p.giveSession();
        }
    } give{*this};
    ++m_inFlight;

    std::vector<session::Step> steps = module == Module::Info     ? session::infoSteps()
                                       : module == Module::Health ? session::healthSteps()
                                                                  : session::callSteps();
    // This thread's own event loop runs the session, cut at the deadline.
    session::Session conversation(target, std::move(steps), std::max(msLeft(deadline), 1));
    session::Reply heard;
    conversation.onReply = [&](std::size_t, const session::Reply &r) {
        heard.merge(r);
        return true;
    };
    {
        QEventLoop loop;
        session::Runner runner;
        runner.onFinished = [&loop] { loop.quit(); };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (Clock::now() >= deadline || cancelled())
                loop.quit();
        });
        runner.start({&conversation}, 1);
        if (!runner.finished()) {
            poll.start(int(kPoll.count()));
            loop.exec();
        }
    }
    conversation.onReply = nullptr;
    if (!conversation.finished())
        return finish(false, w, start,
                      Clock::now() >= deadline ? "the scrape's deadline passed during the exchange"
                                               : kCut);
    if (conversation.outcome() == session::Outcome::PasswordRefused &&
        conversation.passwordSent()) {
        {
            std::lock_guard lock(m_mutex);
            m_held[target.address] = stored;
        }
        ProbeResult refused = finish(false, w, start, conversation.failure());
        refused.hold = Hold::Began;
        return refused;
    }
    if (conversation.outcome() != session::Outcome::Ok)
        return finish(false, w, start, conversation.failure());
    const auto &info = heard.info;
    session::Health health;
    health.merge(heard);
    switch (module) {
    case Module::Info:
        if (!info || !info->complete)
            return finish(false, w, start, "the reply to whoami was not whole");
        w.gauge("mirvale_device_info", "The endpoint's model, serial number and software version.",
                1,
                {{"model", platform::toUtf8(platform::trimBlanks(info->modelText))},
                 {"serial", platform::toUtf8(platform::trimBlanks(info->serial))},
                 {"software_version", platform::toUtf8(platform::trimBlanks(info->version))}});
        break;
    case Module::Health:
        // As check-health: a device that told nothing is no success.
        if (toldNothing(health))
            return finish(false, w, start,
                          "it reports neither its services (status) nor its calls (callinfo all)");
        writeHealth(w, health);
        break;
    default:
        if (!heard.stats || heard.stats->kind == session::Statistics::Kind::CannotRead)
            return finish(
                false, w, start,
                "cannot read the call statistics: " +
                    (heard.stats ? heard.stats->why : std::string("no answer to advnetstats")));
        writeCall(w, *heard.stats);
        break;
    }
    return finish(true, w, start);
}

} // namespace exporter
