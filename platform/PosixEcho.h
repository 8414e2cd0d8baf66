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

    // The ping tools differ in their options (iputils' -t is the TTL, GNU
    // inetutils' -t the packet type; only iputils has -Q and -M) and in their
    // exit codes, so the tool is asked once which one it is.
    enum class PingKind { Iputils, Inetutils, BusyBox, Other };

    // `pingTool` is the full path of the ping program (PingTool mode only).
    explicit PosixEcho(Mode mode, std::string pingTool = {});

    // Tries the three ways in order; on failure returns null and `error` names
    // why each one is unavailable.
    static std::unique_ptr<PosixEcho> open(std::string &error);

    // The ping program on PATH; empty when there is none.
    static std::string findPingTool();

    Mode mode() const { return m_mode; }
    const std::string &pingTool() const;
    // Which ping the tool is, found at the first call (from any thread).
    PingKind pingKind() const;
    bool echo(std::uint32_t address, const EchoSettings &settings) override;

  private:
    struct Tool;
    bool echoBySocket(std::uint32_t address, const EchoSettings &settings, bool raw);
    bool echoByTool(std::uint32_t address, const EchoSettings &settings);

    Mode m_mode;
    std::shared_ptr<Tool> m_tool; // shared, so that the facility stays movable
};

} // namespace platform
