#pragma once
// Blocking TCP sockets for scripted endpoints on threads of their own, so an
// endpoint can flood or stall without the event loop helping it: the same
// calls over BSD sockets (SocketsPosix.cpp) and Winsock (SocketsWin.cpp).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace testsock {

using Fd = std::intptr_t;
inline constexpr Fd kNone = -1;

// A listening socket on 127.0.0.1, port of the system's choice; kNone on
// failure. `backlog` connections may wait to be accepted: a full queue drops
// the next request, so that connect stays pending.
Fd listenLoopback(int &port, int backlog = 4);
// The next connection within `ms`; kNone if none came.
Fd acceptWithin(Fd listener, int ms);
// True when data (or the peer's close) is waiting, within `ms`.
bool readable(Fd fd, int ms);
// Bytes sent; 0 when a send that must not wait would have to; -1 when the
// connection is gone.
long sendSome(Fd fd, const char *data, std::size_t size, bool mayWait);
// Bytes read; 0 at the peer's close; -1 on an error.
long receive(Fd fd, char *buffer, std::size_t size);
// Blocking write of everything; false once the peer is gone or `stopping` is set.
inline bool sendAll(Fd fd, std::string_view b, const std::atomic<bool> &stopping) {
    while (!b.empty() && !stopping) {
        const long n = sendSome(fd, b.data(), b.size(), true);
        if (n <= 0)
            return false;
        b.remove_prefix(std::size_t(n));
    }
    return b.empty();
}
void shutdownBoth(Fd fd);
// Closes with a reset instead of the orderly close.
void closeWithReset(Fd fd);
void closeFd(Fd fd);

} // namespace testsock
