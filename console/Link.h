#pragma once
// What the console dialog's terminal and the conversation engine need of a
// connection to an endpoint, whatever carries it (Telnet, SSH). Every
// operation returns at once; what happens later arrives through the
// callbacks, on the thread that drives the link.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

// A send while the link is down.
struct SocketNotConnected : std::exception {
    const char *what() const noexcept override { return "Socket is not connected"; }
    static constexpr int code = 10057;
};

class Link {
  public:
    virtual ~Link() = default;

    std::string HostName;
    std::string Port;

    // Empty host: false and nothing else. Otherwise drops an open connection
    // (with OnSessionClosed), starts a new one and returns true at once.
    virtual bool Connect() = 0;
    // True only while the connection is established.
    virtual bool IsConnected() const = 0;
    // True while the host name of an attempt is still being looked up.
    virtual bool IsLookingUp() const = 0;
    // Hands the bytes to the system before it returns; throws
    // SocketNotConnected while the link is down.
    virtual void Send(std::string_view bytes) = 0;
    // Closes an open or opening connection (with OnSessionClosed); sends that
    // are still queued go out first.
    virtual void Disconnect() = 0;
    // Changes whenever a connection starts or ends; a callback can compare it
    // to see whether the one it ran for is still current.
    virtual std::uint64_t generation() const = 0;
    // The last failure was the endpoint refusing the login itself (a password
    // it did not take), which must not be tried again at once.
    virtual bool RefusedLogin() const { return false; }

    std::function<void()> OnSessionConnected;
    // The attempt failed; why, in the system's words.
    std::function<void(const std::string &reason)> OnConnectFailed;
    // An established or opening connection closed, from either side.
    std::function<void()> OnSessionClosed;
    // Once per read that carried data: the data bytes followed by a NUL.
    std::function<void(const char *buffer, int len)> OnDataAvailable;
    // Before each read of what arrived, protocol bytes alone included.
    std::function<void()> OnBytesIn;
};
