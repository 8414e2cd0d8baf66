#include "support/Sockets.h"

#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace testsock {

namespace {

SOCKET s(Fd fd) {
    return static_cast<SOCKET>(fd);
}

} // namespace

Fd listenLoopback(int &port, int backlog) {
    if (!platform::net::ready())
        return kNone;
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (fd == INVALID_SOCKET || ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd != INVALID_SOCKET)
            ::closesocket(fd);
        return kNone;
    }
    port = ntohs(a.sin_port);
    return Fd(fd);
}

Fd acceptWithin(Fd listener, int ms) {
    if (!readable(listener, ms))
        return kNone;
    const SOCKET fd = ::accept(s(listener), nullptr, nullptr);
    return fd == INVALID_SOCKET ? kNone : Fd(fd);
}

bool readable(Fd fd, int ms) {
    WSAPOLLFD p{s(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) > 0;
}

long sendSome(Fd fd, const char *data, std::size_t size, bool mayWait) {
    // Winsock has no per-call "don't wait": the socket is switched for the call.
    u_long nonBlocking = mayWait ? 0 : 1;
    if (!mayWait)
        ::ioctlsocket(s(fd), FIONBIO, &nonBlocking);
    const int chunk = int(size > (1u << 30) ? (1u << 30) : size);
    const int n = ::send(s(fd), data, chunk, 0);
    const int error = n < 0 ? ::WSAGetLastError() : 0;
    if (!mayWait) {
        nonBlocking = 0;
        ::ioctlsocket(s(fd), FIONBIO, &nonBlocking);
    }
    if (n < 0 && !mayWait && error == WSAEWOULDBLOCK)
        return 0;
    return n <= 0 ? -1 : long(n);
}

long receive(Fd fd, char *buffer, std::size_t size) {
    const int n = ::recv(s(fd), buffer, int(size > (1u << 30) ? (1u << 30) : size), 0);
    return n < 0 ? -1 : long(n);
}

void shutdownBoth(Fd fd) {
    ::shutdown(s(fd), SD_BOTH);
}

void closeWithReset(Fd fd) {
    linger l{1, 0};
    ::setsockopt(s(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    ::closesocket(s(fd));
}

void closeFd(Fd fd) {
    ::closesocket(s(fd));
}

} // namespace testsock
