#pragma once
// A network namespace of the test's own (POSIX, root): a thread moved into a
// new namespace with loopback up, where ports 23 and 24 are private.
#include <cerrno>
#include <cstring>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testnetns {

inline bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = short(req.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return ok;
}

// Runs `body` on a thread in a namespace of its own; the threads and
// processes it starts are in it too. Returns why it could not, or "".
inline std::string inOwnNetns(const std::function<void()> &body) {
    if (::geteuid() != 0)
        return "needs root to create a network namespace";
    std::string why;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
            return;
        }
        if (!loopbackUp()) {
            why = "could not bring loopback up in the new namespace";
            return;
        }
        body();
    });
    t.join();
    return why;
}

} // namespace testnetns
