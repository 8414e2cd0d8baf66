/*
 * Runs one probe on the calling thread and turns its outcome into exposition text. The echo goes
 * straight to its module; the others go through converse, which takes the device's lock, checks
 * for a hold, takes a session slot, runs the session in a local event loop and passes the merged
 * replies to the module. m_mutex guards the holds, the map of device locks and the count of free
 * slots. The waits in converse end at the deadline or on cancellation, whichever is noticed first.
 */
#include "exporter/Prober.h"

#include "exporter/Exposition.h"
#include "exporter/Modules.h"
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

// Waits are cut into slices so that cancelled() is asked in between: a deadline 5 s away gives a
// wake-up in 100 ms, one 30 ms away in 30 ms.
Clock::time_point nextPoll(Clock::time_point deadline) {
    return std::min(deadline, Clock::now() + kPoll);
}

// probe_success and probe_duration_seconds after the module's own families.
ProbeResult finish(bool success, expo::Writer &w, Clock::time_point start, std::string why = {}) {
    w.gauge("probe_success", "Whether the probe succeeded (1) or not (0).", success ? 1 : 0);
    w.gauge("probe_duration_seconds", "How long the probe took, in seconds.", secondsSince(start));
    return {success, w.text(), std::move(why)};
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
        if (module == Module::Reach) {
            const auto start = Clock::now();
            expo::Writer w;
            const std::string why = modules::reach(w, target, deadline);
            return finish(why.empty(), w, start, why);
        }
        return converse(module, target, stored, deadline, cancelled);
    } catch (const std::exception &e) {
        // A fresh writer drops whatever the module had written before it threw. The start is taken
        // here too, so the reported duration is close to 0.
        expo::Writer w;
        return finish(false, w, Clock::now(), std::string("the probe failed: ") + e.what());
    }
}

// Creates the device's mutex on first use. Entries are not removed, so every probe of an address
// gets the same mutex.
std::shared_ptr<std::timed_mutex> Prober::deviceLock(const std::string &address) {
    std::lock_guard lock(m_mutex);
    auto &slot = m_devices[address];
    if (!slot)
        slot = std::make_shared<std::timed_mutex>();
    return slot;
}

bool Prober::takeSession(Clock::time_point deadline, const Cancelled &cancelled) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested once more at the timeout, so a slot freed just then is still taken.
    // cancelled() runs here with m_mutex held, so it must not call a Prober method that locks it.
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
    // An empty stores is tested before it would be called, and so every hold is erased. stores
    // also runs under m_mutex.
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

ProbeResult Prober::converse(Module module, const Target &target, const std::string &stored,
                             Clock::time_point deadline, const Cancelled &cancelled) {
    const auto start = Clock::now();
    expo::Writer w;
    static const std::string kCut = "the probe was cut: its client has gone or the exporter stops";
    // One session per device: a second probe of it waits for the first.
    const auto device = deviceLock(target.address);
    // The device's turn comes before a session slot, so probes queued for one device do not use up
    // slots that other devices could take.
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
            // The stored password differs from the refused one, so the hold is lifted and this
            // probe tries the new one.
            m_held.erase(it);
        }
    }
    if (!takeSession(deadline, cancelled))
        return finish(false, w, start,
                      cancelled() ? kCut
                                  : "the scrape's deadline passed while waiting for a free "
                                    "session (--max-sessions)");
    std::atomic<int> &inFlight = m_inFlight[target.connection.kind == Connection::Telnet ? 0 : 1];
    // Gives the slot back on every return below and when something throws. Locals die in reverse
    // order: the session first, then this, then the device's lock.
    struct Give {
        Prober &p;
        std::atomic<int> &n;
        ~Give() {
            --n;
            p.giveSession();
        }
    } give{*this, inFlight};
    ++inFlight;

    // Reach does not get here, since run() answers it itself, so the last branch means Call.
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
        // If start() has already finished the session, its quit() came before exec() and had no
        // effect; entering the loop then would idle until the poll ended it.
        if (!runner.finished()) {
            poll.start(int(kPoll.count()));
            loop.exec();
        }
    }
    // The callback refers to heard, which is destroyed before conversation.
    conversation.onReply = nullptr;
    if (!conversation.finished())
        return finish(false, w, start,
                      Clock::now() >= deadline ? "the scrape's deadline passed during the exchange"
                                               : kCut);
    // A refusal holds the device back only if the password was really sent. The hold is recorded
    // while the device's lock is still held, so the next probe waiting for it finds the hold.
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
    const std::string why = module == Module::Info     ? modules::info(w, heard)
                            : module == Module::Health ? modules::health(w, heard)
                                                       : modules::call(w, heard);
    return finish(why.empty(), w, start, why);
}

} // namespace exporter
