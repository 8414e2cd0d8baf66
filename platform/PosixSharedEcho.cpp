#include "platform/PosixSharedEcho.h"

#include "platform/IcmpPacket.h"
#include "platform/PosixPing.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace posix;
using Clock = std::chrono::steady_clock;

// On a raw socket we choose the identifier. The single probe takes the
// process id, the fleet echo its complement; this one is apart from both.
std::uint16_t sharedRawIdentifier() {
    return std::uint16_t((unsigned(::getpid()) + 0x8000U) & 0xffff);
}

bool sameSettings(const EchoSettings &a, const EchoSettings &b) {
    return a.ttl == b.ttl && a.flags == b.flags && a.tos == b.tos;
}

} // namespace

std::unique_ptr<EchoFacility> openSharedEcho(std::string &error) {
    std::unique_ptr<PosixEcho> single = PosixEcho::open(error);
    if (!single)
        return nullptr;
    switch (single->mode()) {
    case PosixEcho::Mode::Datagram:
        return std::make_unique<PosixSharedEcho>(false);
    case PosixEcho::Mode::Raw:
        return std::make_unique<PosixSharedEcho>(true);
    case PosixEcho::Mode::PingTool:
        break;
    }
    return single;
}

struct PosixSharedEcho::Waiter {
    std::uint32_t address = 0;
    Clock::time_point sent;
    long long sentWall = 0; // ns, the clock of the receive stamps
    Clock::duration timeout{};
    bool answered = false;
    std::condition_variable heard;
};

PosixSharedEcho::PosixSharedEcho(bool raw) : m_raw(raw) {
    // Far from where another process's sequence starts, likely.
    m_nextSequence = std::uint16_t(wallNs() / 1000);
}

PosixSharedEcho::~PosixSharedEcho() {
    // Not under the lock: the reader may be waiting for it.
    if (m_reader.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(m_stop, &one, sizeof one);
        m_reader.join();
    }
    closeLocked();
}

// Only while no reader runs.
void PosixSharedEcho::closeLocked() {
    for (int *fd : {&m_fd, &m_stop}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_idKnown = false;
    m_appliedAny = false;
}

bool PosixSharedEcho::openLocked() {
    m_fd = icmpSocket(m_raw);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0 || m_stop < 0) {
        closeLocked();
        return false;
    }
    if (m_raw) {
        m_id = sharedRawIdentifier();
        m_idKnown = true;
        // Every echo reply to this host is copied to every raw ICMP socket:
        // let only echo replies, and only those with our identifier, wake us
        // (the match below stays strict anyway).
        icmp_filter types{};
        types.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &types, sizeof types);
        sock_filter code[] = {
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),          // x = the IP header's length
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),           // the ICMP identifier
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m_id, 0, 1), //
            BPF_STMT(BPF_RET | BPF_K, 0xffffffffU),          // ours: all of it
            BPF_STMT(BPF_RET | BPF_K, 0),                    // another's: dropped
        };
        const sock_fprog program{sizeof code / sizeof code[0], code};
        ::setsockopt(m_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    }
    // Room for a burst of answers while the reader is busy; the system caps
    // it where it allows less.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Replies are timed when they arrive, not when they are read.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    try {
        m_reader = std::thread([this] { read(); });
    } catch (const std::system_error &) {
        // No thread to be had now (a task limit): this echo fails, the next
        // one tries again.
        closeLocked();
        return false;
    }
    return true;
}

void PosixSharedEcho::read() {
    const int fd = m_fd, stop = m_stop;
    const icmp::Framing framing = m_raw ? icmp::Framing::WithIpHeader : icmp::Framing::IcmpOnly;
    // Room for an echo reply of any size we send; a longer datagram is cut
    // short and cannot be ours anyway.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        pollfd wait[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(wait, 2, -1) < 0 && errno != EINTR)
            return;
        if (wait[1].revents)
            return;
        for (;;) {
            sockaddr_in from{};
            long long stamp = 0;
            const ssize_t got = receiveStamped(fd, buffer, from, stamp);
            const auto read = Clock::now();
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                break; // nothing more for now, or an error report that the read consumed
            }
            if (got == 0 || from.sin_family != AF_INET)
                continue;
            const auto sequence = icmp::replySequence(buffer.data(), std::size_t(got), framing);
            if (!sequence)
                continue;
            const std::lock_guard lock(m_lock);
            const auto it = m_waiting.find(*sequence);
            if (it == m_waiting.end() || !m_idKnown)
                continue;
            Waiter &w = *it->second;
            if (!icmp::isOurReply(buffer.data(), std::size_t(got), framing, from.sin_addr.s_addr,
                                  {w.address, m_id, *sequence}))
                continue;
            // The kernel's stamp where it gave one (and the clock did not step
            // back in between), else the moment it was read.
            const long long stamped = stamp - w.sentWall;
            const auto at =
                stamp > 0 && stamped >= 0 && w.sent + std::chrono::nanoseconds(stamped) <= read
                    ? w.sent + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::nanoseconds(stamped))
                    : read;
            if (at - w.sent > w.timeout)
                continue; // late: its caller hears nothing
            w.answered = true;
            w.heard.notify_one();
        }
    }
}

bool PosixSharedEcho::echo(std::uint32_t address, const EchoSettings &settings) {
    try {
        std::unique_lock lock(m_lock);
        if (m_fd < 0 && !openLocked())
            return false;
        if (!m_appliedAny || !sameSettings(m_applied, settings)) {
            if (!applySettings(m_fd, settings))
                return false;
            m_applied = settings;
            m_appliedAny = true;
        }
        // A sequence no waiting request holds; it runs on, so a late reply to
        // an earlier request is not taken for this one's.
        if (m_waiting.size() >= 65536)
            return false;
        while (m_waiting.count(m_nextSequence))
            ++m_nextSequence;
        const std::uint16_t sequence = m_nextSequence++;
        const std::vector<std::uint8_t> packet =
            icmp::echoRequest(m_raw ? m_id : 0, sequence, std::size_t(std::max(0, settings.size)));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        Waiter w;
        w.address = address;
        w.timeout = std::chrono::milliseconds(std::max(0, settings.timeoutMs));
        w.sent = Clock::now();
        w.sentWall = wallNs();
        if (::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to) != ssize_t(packet.size()))
            return false; // no route, a full buffer: not reachable, as the single probe says
        if (!m_idKnown) {
            // A datagram socket's identifier is its local "port", bound by
            // its first send; the reader matches nothing before it is known,
            // and it waits for this lock to match at all.
            sockaddr_in local{};
            socklen_t localSize = sizeof local;
            if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0)
                return false;
            m_id = ntohs(local.sin_port);
            m_idKnown = true;
        }
        m_waiting.emplace(sequence, &w);
        w.heard.wait_until(lock, w.sent + w.timeout, [&] { return w.answered; });
        m_waiting.erase(sequence);
        return w.answered;
    } catch (...) {
        // Out of memory: not reachable, as any error.
        return false;
    }
}

} // namespace platform
