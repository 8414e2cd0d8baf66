#pragma once
// A wave of HTTP requests to one loopback server, one connection each with the
// scrape's time-out in its header, on one poll loop: all opened at once as a
// Prometheus with that many targets would, or one after another over a spread
// as a busy scraper gets to them; and what the answers said.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace wave {

// Room for a thousand connections at each end (children inherit it).
inline void raiseFileLimit() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &l);
    }
}

struct Result {
    double seconds = 0;              // the first connect to the last answer
    std::vector<std::string> bodies; // each request's body; empty when it failed
    int failed = 0;                  // no answer, or not 200
};

// GETs every one of `targets` from 127.0.0.1:`port`, the connections opened
// evenly over `spread` (all at once when zero); waits at most `limit`.
inline Result run(int port, const std::vector<std::string> &targets,
                  const std::string &scrapeTimeout,
                  std::chrono::seconds limit = std::chrono::seconds(30),
                  std::chrono::microseconds spread = {}) {
    struct Conn {
        int fd = -1;
        std::string out, in;
        std::size_t sent = 0;
        bool done = false;
    };
    std::vector<Conn> conns(targets.size());
    Result r;
    r.bodies.resize(targets.size());
    const auto start = std::chrono::steady_clock::now();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    std::size_t opened = 0;
    const auto openDue = [&] {
        const auto now = std::chrono::steady_clock::now();
        for (; opened < targets.size(); ++opened) {
            if (spread.count() > 0 &&
                start + spread * std::int64_t(opened) / std::int64_t(targets.size()) > now)
                break;
            Conn &c = conns[opened];
            c.out =
                "GET " + targets[opened] + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nAccept: text/plain;version=0.0.4\r\nX-Prometheus-Scrape-Timeout-Seconds: " +
                scrapeTimeout + "\r\n\r\n";
            c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c.fd < 0 || (::connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 &&
                             errno != EINPROGRESS)) {
                c.done = true;
            }
        }
    };
    char buf[16384];
    for (;;) {
        openDue();
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < opened; ++i) {
            if (conns[i].done)
                continue;
            const bool sending = conns[i].sent < conns[i].out.size();
            fds.push_back({conns[i].fd, short(sending ? POLLOUT : POLLIN), 0});
            which.push_back(i);
        }
        if ((fds.empty() && opened == targets.size()) ||
            std::chrono::steady_clock::now() - start > limit)
            break;
        // Wakes for the next connection due, to the millisecond.
        const int waitMs = opened < targets.size() ? 1 : 100;
        if (::poll(fds.data(), fds.size(), waitMs) <= 0)
            continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            Conn &c = conns[which[k]];
            if (c.sent < c.out.size()) {
                const ssize_t n =
                    ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += std::size_t(n);
                else if (errno != EAGAIN)
                    c.done = true;
                continue;
            }
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0)
                c.in.append(buf, std::size_t(n));
            else if (n == 0 || errno != EAGAIN)
                c.done = true;
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::size_t i = 0; i < conns.size(); ++i) {
        Conn &c = conns[i];
        if (c.fd >= 0)
            ::close(c.fd);
        const auto end = c.in.find("\r\n\r\n");
        if (c.in.starts_with("HTTP/1.") && c.in.size() > 12 && c.in.compare(9, 3, "200") == 0 &&
            end != std::string::npos)
            r.bodies[i] = c.in.substr(end + 4);
        else
            ++r.failed;
    }
    return r;
}

// The value of the sample line that starts with `series` ("probe_success",
// or with its labels), or "" when the body has none.
inline std::string sample(const std::string &body, const std::string &series) {
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t end = std::min(body.find('\n', at), body.size());
        const std::string line = body.substr(at, end - at);
        if (line.starts_with(series + " "))
            return line.substr(series.size() + 1);
        at = end + 1;
    }
    return {};
}

} // namespace wave
