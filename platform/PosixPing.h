#pragma once
// What the single probe and the fleet echo share on POSIX: the ICMP socket and
// its settings, and the system's ping tool (which one it is, its options, its
// answer, a start with an argument list).
#include "platform/Echo.h"
#include "platform/PosixEcho.h"

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::posix {

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// A non-blocking ICMP socket, datagram or raw; -1 with errno set on failure.
int icmpSocket(bool raw);
bool applySettings(int fd, const EchoSettings &settings);
std::string errnoText(int err);
// Now on CLOCK_REALTIME, the clock of the kernel's receive stamps, in ns.
long long wallNs();
// Reads one datagram from `fd` (SO_TIMESTAMPNS on) with the kernel's receive
// stamp (ns of CLOCK_REALTIME; 0 when it gave none); recvmsg's result.
ssize_t receiveStamped(int fd, std::vector<std::uint8_t> &buffer, sockaddr_in &from,
                       long long &stamp);
std::string dotted(std::uint32_t address);

using PingKind = PosixEcho::PingKind;

PingKind pingKindOf(std::string_view versionText);
std::vector<std::string> pingArguments(PingKind kind, const std::string &target,
                                       const EchoSettings &settings);
bool answered(int exitCode, std::string_view output);
// The round-trip time in ms the tool's summary gives (its average); nothing
// when it printed none.
std::optional<double> summaryRttMs(std::string_view output);

struct Started {
    pid_t pid = -1;
    int output = -1; // read end of its standard output (and errors, when asked for)
};

// Starts the tool with an argument list, never through a shell, in the C
// locale, its input from /dev/null. Nothing (pid -1) when it cannot start.
Started startTool(const std::string &tool, const std::vector<std::string> &arguments,
                  bool withErrors);

} // namespace platform::posix
