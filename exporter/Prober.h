#pragma once
// What `serve` asks one device, module by module, on the thread of the HTTP
// request that wants it: the echo (reach), or one Telnet session that sends
// reading commands only (info, health, call), bounded in number and one at a
// time per device, all within the probe's deadline.
#include "session/Session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

struct ProbeResult {
    bool success = false;
    std::string metrics; // the exposition text, probe_success and probe_duration_seconds included
    std::string why;     // when it failed: for the log, never for a label
};

class Prober {
  public:
    explicit Prober(int maxSessions) : m_free(maxSessions) {}

    // One probe of `target` (its address names the device for the one-at-a-time
    // rule); `label` names the device in `why`.
    ProbeResult run(Module module, const Target &target, Clock::time_point deadline);

    int sessionsInFlight() const { return m_inFlight.load(); }

  private:
    ProbeResult reach(const Target &target, Clock::time_point deadline);
    ProbeResult telnet(Module module, const Target &target, Clock::time_point deadline);
    std::shared_ptr<std::timed_mutex> deviceLock(const std::string &address);
    bool takeSession(Clock::time_point deadline);
    void giveSession();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_free; // sessions that may still start; guarded by m_mutex
    std::map<std::string, std::shared_ptr<std::timed_mutex>> m_devices;
    std::atomic<int> m_inFlight{0};
};

} // namespace exporter
