#pragma once
// What `serve` asks one device, module by module, on the thread of the HTTP
// request that wants it: the echo (reach), or one session (Telnet or SSH, as
// the device is set) that sends
// reading commands only (info, health, call), bounded in number and one at a
// time per device, all within the probe's deadline.
#include "session/Session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

using session::Target;

using Clock = std::chrono::steady_clock;

enum class Module { Reach, Info, Health, Call };
inline constexpr Module kModules[] = {Module::Reach, Module::Info, Module::Health, Module::Call};
std::optional<Module> moduleNamed(std::string_view name);
const char *moduleName(Module module);

// A device that refused its stored password is held back: sent nothing more
// (but the echo) until the list stores another password for it or the holds
// are lifted, since endpoints lock their port after a few failed logins.
enum class Hold {
    None,
    Began, // this probe's password was refused
    Held,  // nothing was sent: the device was held back already
};

struct ProbeResult {
    bool success = false;
    std::string metrics; // the exposition text, probe_success and probe_duration_seconds included
    std::string why;     // when it failed: for the log, never for a label
    Hold hold = Hold::None;
};

// Polled while a probe waits: true when it should end now (its client has
// gone, or the exporter is stopping).
using Cancelled = std::function<bool()>;

class Prober {
  public:
    explicit Prober(int maxSessions) : m_free(maxSessions) {}

    // One probe of `target` (its address names the device for the one-at-a-time
    // rule and the hold); `stored` is its password as the list stores it
    // (scrambled), which a hold is compared with.
    ProbeResult run(Module module, const Target &target, const std::string &stored,
                    Clock::time_point deadline, const Cancelled &cancelled);

    // Telnet's, or SSH's (with old algorithms or not).
    int sessionsInFlight(Connection kind) const {
        return (kind == Connection::Telnet ? m_inFlight[0] : m_inFlight[1]).load();
    }
    int heldBack();
    // Lifts the holds whose device no longer stores the refused password
    // (`stores(address, stored)` says whether one does); all with no test.
    void release(const std::function<bool(const std::string &, const std::string &)> &stores);

  private:
    ProbeResult converse(Module module, const Target &target, const std::string &stored,
                         Clock::time_point deadline, const Cancelled &cancelled);
    std::shared_ptr<std::timed_mutex> deviceLock(const std::string &address);
    bool takeSession(Clock::time_point deadline, const Cancelled &cancelled);
    void giveSession();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_free; // sessions that may still start; guarded by m_mutex
    std::map<std::string, std::shared_ptr<std::timed_mutex>> m_devices;
    std::map<std::string, std::string> m_held; // address -> the refused stored password
    std::atomic<int> m_inFlight[2] = {0, 0};   // Telnet, SSH
};

} // namespace exporter
