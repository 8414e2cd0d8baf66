#pragma once
// ICMP echo on Linux/POSIX: an unprivileged datagram ICMP socket, a raw ICMP
// socket, or the system's ping tool, whichever the system allows first.
#include "platform/Echo.h"

#include <memory>
#include <string>

namespace platform {

class PosixEcho : public EchoFacility {
  public:
    enum class Mode { Datagram, Raw, PingTool };

    // `pingTool` is the full path of the ping program (PingTool mode only).
    explicit PosixEcho(Mode mode, std::string pingTool = {});

    // Tries the three ways in order; on failure returns null and `error` names
    // why each one is unavailable.
    static std::unique_ptr<PosixEcho> open(std::string &error);

    Mode mode() const { return m_mode; }
    bool echo(std::uint32_t address, const EchoSettings &settings) override;

  private:
    bool echoBySocket(std::uint32_t address, const EchoSettings &settings, bool raw);
    bool echoByTool(std::uint32_t address, const EchoSettings &settings);

    Mode m_mode;
    std::string m_pingTool;
};

} // namespace platform
