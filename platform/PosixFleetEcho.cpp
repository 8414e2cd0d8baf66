#include "platform/PosixFleetEcho.h"

#include "platform/IcmpPacket.h"
#include "platform/PosixPing.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace posix;
using Clock = std::chrono::steady_clock;

// No wait is longer than this, so a stop is seen soon.
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr std::size_t kSequences = 65536;
constexpr std::int32_t kNone = -1;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool stopped(const std::atomic<bool> *stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

// Waits for `fds` until `until` at the latest (one slice at most), with the
// clock's own resolution: a paced send of 1 ms must not become 2.
void waitUntil(std::vector<pollfd> &fds, Clock::time_point until) {
    const auto now = Clock::now();
    auto left = until > now ? std::min<Clock::duration>(until - now, kSlice) : Clock::duration{};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec span{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    if (::ppoll(fds.data(), nfds_t(fds.size()), &span, nullptr) <= 0)
        for (pollfd &p : fds)
            p.revents = 0;
}

// On a raw socket we choose the identifier. The single probe takes the process
// id; its complement keeps the two apart should both run in one process.
std::uint16_t fleetRawIdentifier() {
    return std::uint16_t(~unsigned(::getpid()) & 0xffff);
}

} // namespace

std::unique_ptr<FleetEcho> openFleetEcho(std::string &error) {
    return PosixFleetEcho::open(error);
}

PosixFleetEcho::Shared::~Shared() {
    if (fd >= 0)
        ::close(fd);
}

PosixFleetEcho::PosixFleetEcho(Mode mode, std::string pingTool)
    : m_single(mode, std::move(pingTool)) {}

std::unique_ptr<PosixFleetEcho> PosixFleetEcho::open(std::string &error) {
    const std::unique_ptr<PosixEcho> single = PosixEcho::open(error);
    if (!single)
        return nullptr;
    return std::make_unique<PosixFleetEcho>(single->mode(), single->pingTool());
}

void PosixFleetEcho::run(const std::vector<std::uint32_t> &addresses, const EchoSettings &settings,
                         std::chrono::microseconds interval, const Report &report,
                         const std::atomic<bool> *stop) {
    switch (mode()) {
    case Mode::Datagram:
        return runOnSocket(addresses, settings, interval, report, stop, false);
    case Mode::Raw:
        return runOnSocket(addresses, settings, interval, report, stop, true);
    case Mode::PingTool:
        return runTools(addresses, settings, interval, report, stop);
    }
}

void PosixFleetEcho::runOnSocket(const std::vector<std::uint32_t> &addresses,
                                 const EchoSettings &settings, std::chrono::microseconds interval,
                                 const Report &report, const std::atomic<bool> *stop, bool raw) {
    const std::size_t count = addresses.size();
    if (count == 0)
        return;
    // The socket of the runs before, or one of this run's own when another
    // run has that one now.
    std::unique_lock shared(m_shared->lock, std::try_to_lock);
    Shared own;
    own.nextSequence = std::uint16_t(wallNs() / 1000); // far from the shared one's, likely
    Shared &state = shared.owns_lock() ? *m_shared : own;
    if (state.fd >= 0 && state.raw != raw) {
        ::close(state.fd);
        state.fd = -1;
    }
    const bool opened = state.fd < 0;
    if (opened) {
        state.fd = icmpSocket(raw);
        state.raw = raw;
        state.identifierKnown = false;
    }
    const int fd = state.fd;
    if (fd < 0 || !applySettings(fd, settings)) {
        // As the single probe: no socket, no answer.
        for (std::size_t i = 0; i < count && !stopped(stop); ++i)
            report(i, {});
        return;
    }
    if (opened) {
        if (raw) {
            // Let only echo replies wake us; the match below stays strict anyway.
            icmp_filter filter{};
            filter.data = ~(1U << ICMP_ECHOREPLY);
            ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
        // Room for a burst of answers while a report is being written; the
        // system caps it where it allows less.
        const int receiveBuffer = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // Replies are timed when they arrive, not when they are read: a slow
        // report must not make the answers behind it late.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }

    struct Request {
        Clock::time_point sent;
        long long sentWall = 0; // ns, the clock of the receive stamps
        std::uint16_t sequence = 0;
        bool open = false;
    };
    std::vector<Request> requests(count);
    // Which request a sequence number belongs to while it waits; a number is
    // used again only once its request has its outcome.
    std::vector<std::int32_t> bySequence(kSequences, kNone);
    // A datagram socket's identifier is its local "port", bound by the first send.
    std::uint16_t &id = state.identifier;
    bool &idKnown = state.identifierKnown;
    if (raw) {
        id = fleetRawIdentifier();
        idKnown = true;
    }
    const icmp::Framing framing = raw ? icmp::Framing::WithIpHeader : icmp::Framing::IcmpOnly;
    const auto timeout = std::chrono::milliseconds(std::max(0, settings.timeoutMs));
    const std::size_t dataSize = std::size_t(std::max(0, settings.size));

    std::size_t next = 0;   // the next to send
    std::size_t oldest = 0; // every request before it has its outcome
    // Runs on from the run before: a late reply to it matches nothing here.
    std::uint16_t &nextSequence = state.nextSequence;
    Clock::time_point lastSend, retryAt;
    std::vector<std::uint8_t> buffer(65536);
    std::vector<pollfd> wait{{fd, POLLIN, 0}};

    const auto close = [&](std::size_t i) {
        requests[i].open = false;
        bySequence[requests[i].sequence] = kNone;
    };
    // False once a stop came: nothing more is reported then.
    const auto drain = [&] {
        for (;;) {
            sockaddr_in from{};
            long long stamp = 0;
            const ssize_t got = receiveStamped(fd, buffer, from, stamp);
            const auto read = Clock::now();
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return true; // nothing more for now, or an error report that the read consumed
            }
            if (!idKnown || got == 0 || from.sin_family != AF_INET)
                continue;
            const auto sequence = icmp::replySequence(buffer.data(), std::size_t(got), framing);
            if (!sequence || bySequence[*sequence] == kNone)
                continue;
            const std::size_t i = std::size_t(bySequence[*sequence]);
            const icmp::Expected expected{addresses[i], id, *sequence};
            // The kernel's stamp where it gave one (and the clock did not step
            // back in between), else the moment it was read.
            const long long stamped = stamp - requests[i].sentWall;
            const auto at = stamp > 0 && stamped >= 0 &&
                                    requests[i].sent + std::chrono::nanoseconds(stamped) <= read
                                ? requests[i].sent + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::nanoseconds(stamped))
                                : read;
            if (!icmp::isOurReply(buffer.data(), std::size_t(got), framing, from.sin_addr.s_addr,
                                  expected) ||
                at - requests[i].sent > timeout)
                continue; // foreign, or late: its time-out reports it
            if (stopped(stop))
                return false;
            close(i);
            report(i, {true, msBetween(requests[i].sent, at)});
        }
    };

    while (oldest < count) {
        if (stopped(stop) || !drain())
            return;
        const auto now = Clock::now();
        while (oldest < next &&
               (!requests[oldest].open || now - requests[oldest].sent >= timeout)) {
            if (requests[oldest].open) {
                if (stopped(stop))
                    return;
                close(oldest);
                report(oldest, {});
            }
            ++oldest;
        }
        if (oldest == count)
            break;

        const bool sequenceFree = bySequence[nextSequence] == kNone;
        const auto sendAt = next == 0 ? retryAt : std::max(lastSend + interval, retryAt);
        if (next < count && sequenceFree && now >= sendAt) {
            const std::vector<std::uint8_t> packet = icmp::echoRequest(id, nextSequence, dataSize);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = addresses[next];
            const auto sentAt = Clock::now();
            const long long sentWall = wallNs();
            const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0,
                                          reinterpret_cast<sockaddr *>(&to), sizeof to);
            if (sent < 0 &&
                (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)) {
                retryAt = sentAt + std::chrono::milliseconds(1); // the system is full for now
                continue;
            }
            if (sent != ssize_t(packet.size())) {
                // No route, a filter, a broadcast address: not reachable, as the
                // single probe says; nothing went out, so nothing to pace.
                if (stopped(stop))
                    return;
                report(next++, {});
                continue;
            }
            requests[next] = {sentAt, sentWall, nextSequence, true};
            bySequence[nextSequence] = std::int32_t(next);
            lastSend = sentAt;
            ++next;
            ++nextSequence;
            if (!idKnown) {
                sockaddr_in local{};
                socklen_t localSize = sizeof local;
                if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) == 0) {
                    id = ntohs(local.sin_port);
                    idKnown = true;
                }
            }
            continue;
        }

        auto until = now + kSlice;
        if (oldest < next)
            until = std::min(until, requests[oldest].sent + timeout);
        if (next < count && sequenceFree)
            until = std::min(until, sendAt);
        waitUntil(wait, until);
    }
}

void PosixFleetEcho::runTools(const std::vector<std::uint32_t> &addresses,
                              const EchoSettings &settings, std::chrono::microseconds interval,
                              const Report &report, const std::atomic<bool> *stop) {
    const std::size_t count = addresses.size();
    if (count == 0)
        return;
    const PingKind kind = m_single.pingKind();
    const std::string &tool = m_single.pingTool();
    // The tool keeps its own time-out; the margin covers its start-up only.
    const auto deadline = std::chrono::milliseconds(std::max(0, settings.timeoutMs) + 1000);
    constexpr std::size_t kMaxOutput = 1 << 16; // a summary is a few lines

    struct Running {
        std::size_t index = 0;
        pid_t pid = -1;
        int output = -1; // closed (-1) once the tool has closed its end
        Clock::time_point started;
        std::string printed;
    };
    std::vector<Running> running;
    const auto end = [](Running &r, int options) {
        if (r.output >= 0)
            ::close(r.output);
        r.output = -1;
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(r.pid, &status, options)) < 0 && errno == EINTR) {
        }
        return std::pair{done, status};
    };
    // Whatever happens to the caller's report, no tool outlives the run.
    struct Reaper {
        std::vector<Running> &running;
        decltype(end) &finish;
        ~Reaper() {
            for (Running &r : running) {
                ::kill(r.pid, SIGKILL);
                finish(r, 0);
            }
        }
    } reaper{running, end};

    std::size_t next = 0;
    Clock::time_point lastStart;
    std::vector<pollfd> wait;
    char chunk[4096];
    while (next < count || !running.empty()) {
        if (stopped(stop))
            return;
        const auto now = Clock::now();
        for (std::size_t k = 0; k < running.size();) {
            Running &r = running[k];
            std::optional<EchoOutcome> outcome;
            if (now - r.started >= deadline) {
                ::kill(r.pid, SIGKILL);
                end(r, 0);
                outcome = EchoOutcome{};
            } else if (r.output < 0) {
                const auto [done, status] = end(r, WNOHANG);
                if (done == r.pid || done < 0) {
                    const bool exited = done == r.pid && WIFEXITED(status);
                    const double elapsed = msBetween(r.started, Clock::now());
                    // A tool that prints no times is timed from its start.
                    const double rtt = summaryRttMs(r.printed).value_or(elapsed);
                    // Its wait is in whole seconds; ours may be shorter.
                    outcome = exited && answered(WEXITSTATUS(status), r.printed) &&
                                      rtt <= settings.timeoutMs
                                  ? EchoOutcome{true, rtt}
                                  : EchoOutcome{};
                }
            }
            if (!outcome) {
                ++k;
                continue;
            }
            const std::size_t index = r.index;
            running.erase(running.begin() + std::ptrdiff_t(k)); // it has been reaped
            if (stopped(stop))
                return;
            report(index, *outcome);
        }

        const auto startAt = next == 0 ? now : lastStart + interval;
        if (next < count && running.size() < kMaxTools && now >= startAt) {
            const Started started =
                startTool(tool, pingArguments(kind, dotted(addresses[next]), settings), false);
            if (started.pid < 0) {
                if (stopped(stop))
                    return;
                report(next++, {});
                continue;
            }
            running.push_back({next++, started.pid, started.output, Clock::now(), {}});
            lastStart = running.back().started;
            continue;
        }

        auto until = now + kSlice;
        if (next < count && running.size() < kMaxTools)
            until = std::min(until, startAt);
        wait.clear();
        for (const Running &r : running) {
            until = std::min(until, r.started + deadline);
            if (r.output >= 0)
                wait.push_back({r.output, POLLIN, 0});
            else // its output has ended; its exit comes a moment later
                until = std::min(until, now + std::chrono::milliseconds(1));
        }
        waitUntil(wait, until);
        for (const pollfd &p : wait) {
            if (!p.revents)
                continue;
            auto r = std::find_if(running.begin(), running.end(),
                                  [&](const Running &x) { return x.output == p.fd; });
            const ssize_t got = ::read(p.fd, chunk, sizeof chunk);
            if (got > 0 && r->printed.size() < kMaxOutput)
                r->printed.append(chunk, std::size_t(got));
            else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                ::close(r->output);
                r->output = -1;
            }
        }
    }
}

} // namespace platform
