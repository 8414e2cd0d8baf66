#pragma once
// The fleet echo on Windows: IcmpSendEcho2 on one handle, every request in
// flight with its own reply buffer, each ending in an APC that runs while this
// thread waits alertably between the paced sends.
#include "platform/FleetEcho.h"

#include <memory>
#include <string>

namespace platform {

class WinFleetEcho final : public FleetEcho {
  public:
    // Null, with `error` saying why, when the system gives no ICMP handle.
    static std::unique_ptr<WinFleetEcho> open(std::string &error);
    void run(const std::vector<std::uint32_t> &addresses, const EchoSettings &settings,
             std::chrono::microseconds interval, const Report &report,
             const std::atomic<bool> *stop) override;
};

} // namespace platform
