#pragma once
// The fleet echo on POSIX. With an ICMP socket: one socket for every request,
// replies matched by identifier, sequence and source, and the time-outs kept
// in send order (every request has the same time-out, so the oldest request
// is always the next to expire). With only the ping tool: one tool per
// request, a bounded number of them at once.
#include "platform/FleetEcho.h"
#include "platform/PosixEcho.h"

#include <memory>
#include <string>

namespace platform {

class PosixFleetEcho final : public FleetEcho {
  public:
    using Mode = PosixEcho::Mode;

    // Tools running at once in PingTool mode.
    static constexpr std::size_t kMaxTools = 64;

    explicit PosixFleetEcho(Mode mode, std::string pingTool = {});

    // The way PosixEcho::open finds, or null with `error` saying why.
    static std::unique_ptr<PosixFleetEcho> open(std::string &error);

    Mode mode() const { return m_single.mode(); }
    void run(const std::vector<std::uint32_t> &addresses, const EchoSettings &settings,
             std::chrono::microseconds interval, const Report &report,
             const std::atomic<bool> *stop) override;

  private:
    void runOnSocket(const std::vector<std::uint32_t> &addresses, const EchoSettings &settings,
                     std::chrono::microseconds interval, const Report &report,
                     const std::atomic<bool> *stop, bool raw);
    void runTools(const std::vector<std::uint32_t> &addresses, const EchoSettings &settings,
                  std::chrono::microseconds interval, const Report &report,
                  const std::atomic<bool> *stop);

    PosixEcho m_single; // its way, and which ping the tool is
};

} // namespace platform
