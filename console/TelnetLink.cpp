#include "console/TelnetLink.h"

#include "console/TcpSocket.h"

#include <QTimer>
#include <charconv>
#include <optional>

namespace {

// How long a closed connection may take to hand over what is still queued.
constexpr int kLingerMs = 5000;

std::optional<quint16> parsePort(const std::string &text) {
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

} // namespace

TelnetLink::TelnetLink(QObject *parent) : QObject(parent), m_codec(Location, TermType) {
    Port = "23";
}

TelnetLink::~TelnetLink() {
    OnSessionConnected = nullptr;
    OnConnectFailed = nullptr;
    OnSessionClosed = nullptr;
    OnDataAvailable = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool TelnetLink::Connect() {
    if (HostName.empty())
        return false;
    drop(true);
    m_codec = telnet::Codec(Location, TermType);
    ++m_generation;
    m_state = State::Opening;

    auto *s = new TcpSocket(this);
    m_socket = s;
    // Qt then takes no more from the kernel than one read hands on, so a flood
    // stays in the kernel's buffers and the sender is slowed down by TCP.
    s->setReadBufferSize(kReadSize);
    s->setLookupAside(LookUpAside);
    connect(s, &TcpSocket::connected, this, &TelnetLink::onConnected);
    connect(s, &TcpSocket::readyRead, this, &TelnetLink::pump);
    connect(s, &TcpSocket::bytesWritten, this, &TelnetLink::pump);
    connect(s, &TcpSocket::errorOccurred, this, &TelnetLink::onError);
    connect(s, &TcpSocket::disconnected, this, &TelnetLink::onDisconnected);

    const auto port = parsePort(Port);
    if (!port) {
        fail("Invalid port '" + Port + "'");
        return true;
    }
    s->connectToHost(HostName, *port);
    return true;
}

bool TelnetLink::IsConnected() const {
    return m_state == State::Open && m_socket && m_socket->state() == TcpSocket::State::Connected;
}

bool TelnetLink::IsLookingUp() const {
    return m_state == State::Opening && m_socket && m_socket->lookingUp();
}

void TelnetLink::Send(std::string_view bytes) {
    if (!IsConnected())
        throw SocketNotConnected();
    const std::string wire = telnet::Codec::encode(bytes);
    m_socket->write(wire.data(), qint64(wire.size()));
    // Qt holds written bytes until its event loop turns; the caller may wait
    // on this thread (the 400 ms before a camera stop), show a modal box or
    // drop the link next, so the bytes go to the system now. What the system
    // cannot take (an endpoint that does not read) goes out from the loop.
    m_socket->flush();
}

void TelnetLink::Disconnect() {
    drop(true);
}

void TelnetLink::pump() {
    // A handler may open a nested event loop (a message box); the outer pass
    // goes on when it returns.
    if (m_pumping)
        return;
    m_pumping = true;
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{m_pumping};
    const std::uint64_t generation = m_generation;
    const QPointer<TcpSocket> s = m_socket;
    char buffer[kReadSize];
    while (generation == m_generation && s && m_state == State::Open && s->bytesAvailable() > 0 &&
           s->bytesToWrite() <= kWriteBacklog) {
        if (OnBytesIn) {
            OnBytesIn();
            if (generation != m_generation || !s || m_state != State::Open)
                break;
        }
        const qint64 n = s->read(buffer, kReadSize);
        if (n <= 0)
            break;
        std::string data, answers;
        m_codec.receive(std::string_view(buffer, std::size_t(n)), data, answers);
        if (!answers.empty()) {
            s->write(answers.data(), qint64(answers.size()));
            s->flush();
        }
        if (!data.empty() && OnDataAvailable)
            OnDataAvailable(data.c_str(), int(data.size()));
    }
    // A handler that reconnected left the new socket's first bytes unread.
    if (generation != m_generation && m_socket && m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &TelnetLink::pump);
}

void TelnetLink::onConnected() {
    if (m_state != State::Opening)
        return;
    m_state = State::Open;
    m_socket->setNoDelay();
    const std::uint64_t generation = m_generation;
    if (OnSessionConnected)
        OnSessionConnected();
    if (generation == m_generation)
        pump();
}

void TelnetLink::onError() {
    if (m_state == State::Opening) {
        fail(m_socket->errorString());
    } else if (m_state == State::Open) {
        pump(); // what arrived before the close still counts
        drop(false);
    }
}

void TelnetLink::onDisconnected() {
    if (m_state == State::Open) {
        pump();
        drop(false);
    }
}

// Ends the current connection; `flush` lets queued sends go out first (the
// reboot command is sent just before the dialog disconnects).
void TelnetLink::drop(bool flush) {
    const bool wasUp = m_state != State::Closed;
    TcpSocket *s = m_socket;
    const bool open = m_state == State::Open;
    m_socket = nullptr;
    m_state = State::Closed;
    ++m_generation;
    if (s) {
        s->disconnect(this);
        if (flush && open && s->state() == TcpSocket::State::Connected) {
            connect(s, &TcpSocket::disconnected, s, &QObject::deleteLater);
            QTimer::singleShot(kLingerMs, s, [s] {
                s->abort();
                s->deleteLater();
            });
            s->disconnectFromHost();
            if (s->state() == TcpSocket::State::Unconnected)
                s->deleteLater();
        } else {
            s->abort();
            s->deleteLater();
        }
    }
    if (wasUp && OnSessionClosed)
        OnSessionClosed();
}

// Reported from the event loop, never from inside Connect, so the caller has
// finished its own output first.
void TelnetLink::fail(const std::string &reason) {
    TcpSocket *s = m_socket;
    m_socket = nullptr;
    m_state = State::Closed;
    const std::uint64_t generation = ++m_generation;
    if (s) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    QTimer::singleShot(0, this, [this, generation, reason] {
        if (generation == m_generation && OnConnectFailed)
            OnConnectFailed(reason);
    });
}
