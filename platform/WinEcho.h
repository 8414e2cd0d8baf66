#pragma once
// ICMP echo on Windows: IcmpSendEcho (icmp.dll's calls, now in the IP helper),
// a handle of its own for every request.
#include "platform/Echo.h"

#include <memory>
#include <string>

namespace platform {

class WinEcho final : public EchoFacility {
  public:
    // Null, with `error` saying why, when the system gives no ICMP handle.
    static std::unique_ptr<WinEcho> open(std::string &error);
    bool echo(std::uint32_t address, const EchoSettings &settings) override;
};

} // namespace platform
