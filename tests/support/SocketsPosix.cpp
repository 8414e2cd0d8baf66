#include "support/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsock {

Fd listenLoopback(int &port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return kNone;
    }
    port = ntohs(a.sin_port);
    return fd;
}

Fd acceptWithin(Fd listener, int ms) {
    if (!readable(listener, ms))
        return kNone;
    const int fd = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNone : fd;
}

bool readable(Fd fd, int ms) {
    pollfd p{int(fd), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

long sendSome(Fd fd, const char *data, std::size_t size, bool mayWait) {
    const ssize_t n = ::send(int(fd), data, size, MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT));
    if (n < 0 && !mayWait && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return n <= 0 ? -1 : long(n);
}

long receive(Fd fd, char *buffer, std::size_t size) {
    const ssize_t n = ::recv(int(fd), buffer, size, 0);
    return n < 0 ? -1 : long(n);
}

void shutdownBoth(Fd fd) {
    ::shutdown(int(fd), SHUT_RDWR);
}

void closeWithReset(Fd fd) {
    linger l{1, 0};
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(int(fd));
}

void closeFd(Fd fd) {
    ::close(int(fd));
}

} // namespace testsock
