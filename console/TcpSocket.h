#pragma once
// One TCP connection on the system's own sockets, driven by the calling
// thread's event loop: what the console's link needs of a socket and no more.
#include "platform/Socket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>
#include <vector>

class QTimer;

// Stops a notifier, and deletes it from the event loop (it may be the sender
// of the signal being handled); the pointer is left null.
void retireNotifier(QSocketNotifier *&notifier);

class TcpSocket : public QObject {
    Q_OBJECT
  public:
    enum class State { Unconnected, Connecting, Connected, Closing };

    explicit TcpSocket(QObject *parent = nullptr);
    ~TcpSocket() override;

    // Looks the host up now (a name may wait for the system's resolver), then
    // connects without waiting; `connected` or `errorOccurred` follows from the
    // event loop. Each address of the host is tried in turn.
    void connectToHost(const std::string &host, quint16 port);
    State state() const { return m_state; }

    // From the next connectToHost on, a name is looked up on the process's
    // bounded pool of lookup threads (one lookup per name and port, shared),
    // so one slow name holds up nothing else on this thread's loop; an
    // attempt ended meanwhile leaves the lookup to finish unheard.
    void setLookupAside(bool aside) { m_lookupAside = aside; }
    // A name's lookup aside has not come back yet.
    bool lookingUp() const { return m_lookup != nullptr; }

    // At most this many received bytes are held here; the rest waits in the
    // system, which slows a sender down. 0: no limit.
    void setReadBufferSize(qint64 size) { m_readLimit = size; }
    qint64 bytesAvailable() const { return qint64(m_received.size() - m_readAt); }
    qint64 read(char *data, qint64 max);

    // Hands the system what it takes now; the rest goes as it takes more.
    // -1 while not connected.
    qint64 write(const char *data, qint64 size);
    bool flush();
    qint64 bytesToWrite() const { return qint64(m_pending.size() - m_sentAt); }

    void setNoDelay();
    std::string errorString() const { return m_error; }

    // Name lookups of this process queued or waiting for the system's
    // resolver, those whose socket has gone meanwhile included.
    static int lookupsRunning();

    // Closes once what is queued has gone, then `disconnected`.
    void disconnectFromHost();
    // Closes at once; nothing queued goes out, no signal follows.
    void abort();
    // The connected socket handed over to another library, which speaks on
    // it and closes it from now on; nothing here watches it any more.
    // kNoSocket unless connected.
    platform::net::Handle takeHandle();

  signals:
    void connected();
    void readyRead();
    void bytesWritten(qint64 bytes);
    // The attempt failed, or an established connection broke; errorString says why.
    void errorOccurred();
    // The connection has ended: closed by the peer, broken, or by disconnectFromHost.
    void disconnected();

  private:
    struct PendingLookup;
    void lookUpAside(const std::string &host, quint16 port);
    void lookedUp(platform::net::Lookup &&lookup);
    void cancelLookup();
    void tryNextAddress();
    void onWritable();
    void checkConnect();
    void onReadable();
    void sendPending();
    // The connection is over (broken: errorOccurred first), then disconnected.
    void ended(bool broken);
    void fail(const std::string &reason);
    void closeSocket();
    void watchWrites(bool on);

    platform::net::Handle m_socket = platform::net::kNoSocket;
    State m_state = State::Unconnected;
    std::vector<platform::net::Address> m_addresses;
    std::size_t m_nextAddress = 0;
    QSocketNotifier *watch(QSocketNotifier::Type type, void (TcpSocket::*slot)());

    // Children; retired with deleteLater, since one may be the signal's sender.
    QSocketNotifier *m_readNotifier = nullptr, *m_writeNotifier = nullptr,
                    *m_errorNotifier = nullptr;
    std::string m_received;
    std::size_t m_readAt = 0;
    std::string m_pending;
    std::size_t m_sentAt = 0;
    qint64 m_readLimit = 0;
    qint64 m_unreported = 0; // sent bytes not yet told through bytesWritten
    QTimer *m_connectCheck = nullptr;
    QElapsedTimer m_connectStarted;
    bool m_readRetry = false;
    std::string m_error;
    bool m_lookupAside = false;
    std::shared_ptr<PendingLookup> m_lookup;
};
