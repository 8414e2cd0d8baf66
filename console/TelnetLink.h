#pragma once
// One Telnet connection over a TCP socket, driven by the calling thread's event
// loop. Every operation returns at once; what happens later arrives through
// the callbacks, on the same thread.
#include "console/Link.h"
#include "console/TelnetCodec.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

class TcpSocket;

class TelnetLink : public QObject, public Link {
  public:
    // One network read takes at most this many bytes.
    static constexpr int kReadSize = 2048;
    // Answers and sends waiting for an endpoint that does not read: above this
    // the link stops reading until they have gone out.
    static constexpr qint64 kWriteBacklog = 64 * 1024;

    explicit TelnetLink(QObject *parent = nullptr);
    ~TelnetLink() override;

    std::string Location = "TNCNX";
    std::string TermType = "VT100";
    // A host name is looked up on a thread of its own instead of inside
    // Connect (mirvalectl: one slow name must not hold up the other devices).
    bool LookUpAside = false;

    bool Connect() override;
    bool IsConnected() const override;
    bool IsLookingUp() const override;
    // Data byte 255 goes out doubled.
    void Send(std::string_view bytes) override;
    void Disconnect() override;
    std::uint64_t generation() const override { return m_generation; }

  private:
    enum class State : std::uint8_t { Closed, Opening, Open };

    void pump();
    void onConnected();
    void onError();
    void onDisconnected();
    void drop(bool flush);
    void fail(const std::string &reason);

    telnet::Codec m_codec;
    QPointer<TcpSocket> m_socket;
    State m_state = State::Closed;
    std::uint64_t m_generation = 0;
    bool m_pumping = false;
};
