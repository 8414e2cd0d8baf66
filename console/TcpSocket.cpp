/*
 * Carries a connection from name to closed socket as a state machine: connectToHost gathers
 * addresses, tryNextAddress starts a connect to one at a time, and checkConnect settles it. From
 * then on notifiers drive onReadable, which fills m_received for read(), and onWritable, which
 * drains m_pending through sendPending. ended and fail set Unconnected before they emit, and abort
 * gives no signal; all three release the descriptor, the notifiers and a waiting lookup through
 * closeSocket. Apart from the lookup's answer, which is posted back to the socket's thread,
 * everything runs on that thread.
 */
#include "console/TcpSocket.h"

#include "platform/NameLookups.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Room offered to one receive when no read limit is set; with a limit, the space left under it is
// used instead.
constexpr std::size_t kChunk = 64 * 1024;

} // namespace

// deleteLater leaves the object alive until the loop runs, so it is disabled and disconnected
// first; otherwise it could still fire for a descriptor that has been closed meanwhile.
void retireNotifier(QSocketNotifier *&notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->disconnect();
    notifier->deleteLater();
    notifier = nullptr;
}

// A notifier is bound to the descriptor m_socket holds now, so each address tried needs new ones.
QSocketNotifier *TcpSocket::watch(QSocketNotifier::Type type, void (TcpSocket::*slot)()) {
    auto *n = new QSocketNotifier(m_socket, type, this);
    connect(n, &QSocketNotifier::activated, this, slot);
    return n;
}

TcpSocket::TcpSocket(QObject *parent) : QObject(parent), m_connectCheck(new QTimer(this)) {
    // Where the system may lose the notice of a connect's end, the end is
    // also looked for every 20 ms while that can happen, and no longer: a
    // connect may stay pending for minutes.
    m_connectCheck->setInterval(20);
    connect(m_connectCheck, &QTimer::timeout, this, [this] {
        if (m_connectStarted.elapsed() >= platform::net::connectNoticeMayBeLostMs())
            m_connectCheck->stop();
        checkConnect();
    });
}

int TcpSocket::lookupsRunning() {
    return int(platform::lookups::pending());
}

TcpSocket::~TcpSocket() {
    closeSocket();
}

// What a lookup thread shares with its socket: the socket, until it stops
// waiting for the answer (its attempt ended, or it is gone).
struct TcpSocket::PendingLookup {
    // Guards owner, which the answering callback reads and cancelLookup clears; key and ticket are
    // used on the socket's own thread.
    std::mutex mutex;
    TcpSocket *owner = nullptr;
    std::string key; // of the shared lookup
    std::uint64_t ticket = 0;
};

void TcpSocket::connectToHost(const std::string &host, quint16 port) {
    abort();
    m_state = State::Connecting;
    m_error.clear();
    m_nextAddress = 0;
    if (m_lookupAside) {
        // If this first lookUp already gives addresses, the pool is not used and the attempt goes
        // on as in the direct case.
        platform::net::Lookup literal = platform::net::lookUp(host, port, true);
        if (literal.addresses.empty()) {
            lookUpAside(host, port);
            return;
        }
        m_addresses = std::move(literal.addresses);
    } else {
        m_addresses = platform::net::resolve(host, port, m_error);
    }
    // Reported from the event loop, as every outcome of the attempt is: the
    // caller has finished its own work before it hears of a failure.
    QTimer::singleShot(0, this, [this] {
        // The attempt may have been aborted or restarted before this runs. After two quick calls
        // to connectToHost, the first timer starts the connect and the second finds m_socket set
        // and does nothing.
        if (m_state == State::Connecting && m_socket == platform::net::kNoSocket && !m_lookup)
            tryNextAddress();
    });
}

void TcpSocket::lookUpAside(const std::string &host, quint16 port) {
    auto pending = std::make_shared<PendingLookup>();
    pending->owner = this;
    // The port is part of the key, so "TCP 22 host" and "TCP 23 host" are separate lookups.
    pending->key = "TCP " + std::to_string(port) + " " + host;
    m_lookup = pending;
    // On the process's bounded pool, one lookup per name and port however
    // many sockets wait for it; a lookup that cannot start is this attempt's
    // failure.
    pending->ticket = platform::lookups::ask(
        pending->key,
        [host, port] {
            // The pool carries answers as const void, so the cast in the callback below must name
            // this same type. The result may be shared with other waiters, which is why lookedUp
            // is given a copy.
            return std::static_pointer_cast<const void>(
                std::make_shared<const platform::net::Lookup>(platform::net::lookUp(host, port)));
        },
        [pending](const platform::lookups::Answer &answer, const std::string &failure) {
            // Posted while the owner cannot go away: it waits here to let go.
            const std::lock_guard<std::mutex> hold(pending->mutex);
            TcpSocket *owner = pending->owner;
            if (!owner)
                return;
            auto found = std::static_pointer_cast<const platform::net::Lookup>(answer);
            QMetaObject::invokeMethod(
                owner,
                [owner, pending, found, failure] {
                    // The attempt may have been cancelled or replaced after this was posted. The
                    // captured pointer keeps the old PendingLookup alive, so a new one cannot have
                    // its address and pass for it.
                    if (owner->m_lookup != pending)
                        return;
                    if (found) {
                        owner->lookedUp(platform::net::Lookup(*found));
                    } else {
                        owner->m_lookup.reset();
                        if (owner->m_state == State::Connecting)
                            owner->fail("cannot look the name up: " + failure);
                    }
                },
                Qt::QueuedConnection);
        });
}

void TcpSocket::lookedUp(platform::net::Lookup &&lookup) {
    // Let go before going on: tryNextAddress and fail reach cancelLookup, which would otherwise
    // give up a ticket that has already been answered.
    m_lookup.reset();
    if (m_state != State::Connecting)
        return;
    if (lookup.addresses.empty()) {
        fail(platform::net::lookupError(lookup));
        return;
    }
    m_addresses = std::move(lookup.addresses);
    m_nextAddress = 0;
    tryNextAddress();
}

// Taking the lock waits out a callback that is just posting; once owner is null, no later one
// posts to this socket. The lock is released before giveUp, so the pool is not called while
// holding a mutex its callback needs.
void TcpSocket::cancelLookup() {
    if (!m_lookup)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_lookup->mutex);
        m_lookup->owner = nullptr;
    }
    platform::lookups::giveUp(m_lookup->key, m_lookup->ticket);
    m_lookup.reset();
}

// The index moves on before the outcome is known, so a failed address is not tried again. With
// three addresses, if the first fails at once the loop starts the second; if that fails later,
// checkConnect comes back here for the third. When none is left, the last error is the one
// reported.
void TcpSocket::tryNextAddress() {
    closeSocket();
    while (m_nextAddress < m_addresses.size()) {
        std::string why;
        m_socket = platform::net::startConnect(m_addresses[m_nextAddress++], why);
        if (m_socket != platform::net::kNoSocket) {
            // Writable when the connect has ended either way; some systems
            // report a refused connect as an exception instead.
            m_writeNotifier = watch(QSocketNotifier::Write, &TcpSocket::onWritable);
            m_errorNotifier = watch(QSocketNotifier::Exception, &TcpSocket::onWritable);
            if (platform::net::connectNoticeMayBeLostMs() > 0) {
                m_connectStarted.start();
                m_connectCheck->start();
            }
            return;
        }
        m_error = why;
    }
    fail(m_error.empty() ? std::string("No address for the host") : m_error);
}

void TcpSocket::onWritable() {
    if (m_state == State::Connecting)
        checkConnect();
    else
        sendPending();
}

// Reached from both notifiers and the timer, in any order; a call that comes after the outcome is
// settled only stops the timer, and one that comes too early changes nothing.
void TcpSocket::checkConnect() {
    if (m_state != State::Connecting || m_socket == platform::net::kNoSocket) {
        m_connectCheck->stop();
        return;
    }
    std::string why;
    switch (platform::net::connectState(m_socket, why)) {
    case platform::net::Connecting::Pending:
        return;
    case platform::net::Connecting::Failed:
        m_connectCheck->stop();
        m_error = why;
        tryNextAddress();
        return;
    case platform::net::Connecting::Connected:
        break;
    }
    m_connectCheck->stop();
    retireNotifier(m_errorNotifier);
    // An idle connected socket is nearly always writable, so a write notifier left on would fire
    // without end.
    watchWrites(false);
    m_readNotifier = watch(QSocketNotifier::Read, &TcpSocket::onReadable);
    // Set before the signal, so that a slot may write or call takeHandle at once; nothing is
    // touched after the emit.
    m_state = State::Connected;
    emit connected();
}

void TcpSocket::onReadable() {
    if (m_state != State::Connected && m_state != State::Closing)
        return;
    if (m_readAt > 0 && m_readAt == m_received.size()) {
        m_received.clear();
        m_readAt = 0;
    }
    // With a limit of 2048 and 500 bytes unread, room is 1548; at 2048 unread it is 0 and reading
    // pauses.
    const std::size_t held = m_received.size() - m_readAt;
    std::size_t room = kChunk;
    if (m_readLimit > 0)
        room = held >= std::size_t(m_readLimit) ? 0 : std::size_t(m_readLimit) - held;
    if (room == 0) {
        m_readNotifier->setEnabled(false); // again once the caller has read
        return;
    }
    const std::size_t at = m_received.size();
    m_received.resize(at + room);
    std::string why;
    const std::int64_t n = platform::net::receive(m_socket, m_received.data() + at, room, why);
    // Trims the buffer to what came: at 100 with 10 received it ends at 110, and a negative result
    // puts it back to 100.
    m_received.resize(at + std::size_t(std::max<std::int64_t>(n, 0)));
    // Zero means the peer has closed. A negative result other than kFailed matches no branch, and
    // the next notice is awaited.
    if (n > 0) {
        // Paused before the signal, because a slot that calls read() may turn the notifier on
        // again or close the socket.
        if (m_readLimit > 0 && bytesAvailable() >= m_readLimit)
            m_readNotifier->setEnabled(false);
        emit readyRead();
    } else if (n == 0) {
        ended(false);
    } else if (n == platform::net::kFailed) {
        m_error = why;
        ended(true);
    }
}

// Takes only from m_received; a negative max counts as 0.
qint64 TcpSocket::read(char *data, qint64 max) {
    const std::size_t n =
        std::min<std::size_t>(std::size_t(std::max<qint64>(max, 0)), m_received.size() - m_readAt);
    std::memcpy(data, m_received.data() + m_readAt, n);
    m_readAt += n;
    if (m_readNotifier && !m_readNotifier->isEnabled() &&
        (m_readLimit <= 0 || bytesAvailable() < m_readLimit)) {
        m_readNotifier->setEnabled(true);
        // A close or reset that came while reads were paused may have left no
        // notice behind (Windows sends one only once): look for it now.
        if (!m_readRetry) {
            // Keeps a single retry queued however many reads happen first. It runs from the loop,
            // so read() does not emit signals into its caller.
            m_readRetry = true;
            QTimer::singleShot(0, this, [this] {
                m_readRetry = false;
                if (m_readNotifier && m_readNotifier->isEnabled())
                    onReadable();
            });
        }
    }
    return qint64(n);
}

qint64 TcpSocket::write(const char *data, qint64 size) {
    if (m_state != State::Connected || size < 0)
        return -1;
    // The whole size is accepted even if the system takes less; the remainder shows in
    // bytesToWrite.
    m_pending.append(data, std::size_t(size));
    sendPending();
    return size;
}

bool TcpSocket::flush() {
    const qint64 before = bytesToWrite();
    sendPending();
    return bytesToWrite() < before;
}

// If 10000 bytes are queued and the system takes 4000, m_sentAt becomes 4000, bytesToWrite gives
// 6000 and the write notifier is turned on to send the rest.
void TcpSocket::sendPending() {
    if (m_socket == platform::net::kNoSocket)
        return;
    qint64 sent = 0;
    while (m_sentAt < m_pending.size()) {
        std::string why;
        const std::int64_t n = platform::net::send(m_socket, m_pending.data() + m_sentAt,
                                                   m_pending.size() - m_sentAt, why);
        if (n == platform::net::kWouldBlock)
            break;
        if (n == platform::net::kFailed) {
            // Told from the event loop: the sender is still in its own call.
            m_error = why;
            QTimer::singleShot(0, this, [this] {
                if (m_state == State::Connected || m_state == State::Closing)
                    ended(true);
            });
            watchWrites(false);
            return;
        }
        m_sentAt += std::size_t(n);
        sent += n;
    }
    if (m_sentAt == m_pending.size()) {
        m_pending.clear();
        m_sentAt = 0;
    }
    watchWrites(bytesToWrite() > 0);
    if (sent > 0) {
        // From the event loop, so no caller of write meets its own echo.
        if (m_unreported == 0)
            QTimer::singleShot(0, this, [this] {
                // Cleared before the emit, so a write made in the slot starts a new count and a
                // new timer. Sends of 100 and 50 bytes before the loop runs are told as one 150.
                const qint64 n = std::exchange(m_unreported, 0);
                if (n > 0)
                    emit bytesWritten(n);
            });
        m_unreported += sent;
    }
    // The last queued byte ends a graceful close. Its bytesWritten is still waiting in the event
    // loop, so it comes after disconnected.
    if (m_state == State::Closing && bytesToWrite() == 0)
        ended(false);
}

void TcpSocket::watchWrites(bool on) {
    if (on && !m_writeNotifier && m_socket != platform::net::kNoSocket)
        m_writeNotifier = watch(QSocketNotifier::Write, &TcpSocket::onWritable);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(on);
}

void TcpSocket::setNoDelay() {
    if (m_socket != platform::net::kNoSocket)
        platform::net::setNoDelay(m_socket);
}

void TcpSocket::disconnectFromHost() {
    if (m_state == State::Unconnected || m_state == State::Closing)
        return;
    // With nothing to drain, disconnected is emitted inside this call; otherwise sendPending ends
    // the connection later, and write refuses new data until then.
    if (m_state == State::Connecting || bytesToWrite() == 0) {
        ended(false);
        return;
    }
    m_state = State::Closing;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
}

void TcpSocket::abort() {
    closeSocket();
    m_state = State::Unconnected;
    m_pending.clear();
    m_sentAt = 0;
    m_received.clear();
    m_readAt = 0;
}

platform::net::Handle TcpSocket::takeHandle() {
    if (m_state != State::Connected)
        return platform::net::kNoSocket;
    retireNotifier(m_readNotifier);
    retireNotifier(m_writeNotifier);
    retireNotifier(m_errorNotifier);
    // Emptying m_socket first keeps abort from closing the handle being given away. Bytes still in
    // either buffer are dropped by abort.
    const platform::net::Handle handle = std::exchange(m_socket, platform::net::kNoSocket);
    abort();
    return handle;
}

// Leaves m_received alone, so bytes that arrived before the end can still be read until the next
// connectToHost or abort.
void TcpSocket::ended(bool broken) {
    closeSocket();
    m_state = State::Unconnected;
    if (broken)
        emit errorOccurred();
    emit disconnected();
}

// For an attempt that never connected, hence errorOccurred without disconnected.
void TcpSocket::fail(const std::string &reason) {
    closeSocket();
    m_state = State::Unconnected;
    m_error = reason;
    emit errorOccurred();
}

// Notifiers go before the descriptor, whose number the system may reuse once closed. State and
// buffers are left to the caller, and a repeated call does no harm.
void TcpSocket::closeSocket() {
    cancelLookup();
    m_connectCheck->stop();
    retireNotifier(m_readNotifier);
    retireNotifier(m_writeNotifier);
    retireNotifier(m_errorNotifier);
    if (m_socket != platform::net::kNoSocket) {
        platform::net::close(m_socket);
        m_socket = platform::net::kNoSocket;
    }
}
