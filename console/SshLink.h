#pragma once
// One SSH connection (libssh) carrying an endpoint's API shell, driven by the
// calling thread's event loop like TelnetLink: the name looked up and the TCP
// connection made by TcpSocket, then the socket handed to libssh, which runs
// without blocking; the host key checked against the program's own
// known-hosts file, a password login (or keyboard-interactive answering its
// password prompt), a session channel with a shell and no PTY.
#include "console/Link.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;
class TcpSocket;

struct HostKeyInfo {
    std::string host; // the device's address, as the known-hosts file names it
    int port = 22;
    std::string type;        // "ssh-ed25519", "ssh-rsa", ...
    std::string fingerprint; // "SHA256:..."
    std::string key;         // the public key's base64 text, as the file stores it
};

enum class HostKeyVerdict { AcceptAndStore, AcceptOnce, Refuse };

class SshLink : public QObject, public Link {
  public:
    static constexpr int kReadSize = 2048;

    explicit SshLink(QObject *parent = nullptr);
    ~SshLink() override;

    // Given to the authentication calls as written (a backslash included).
    std::string User = "admin";
    std::string Password;
    // Also offers what old firmware needs: SHA-1 key exchanges, ssh-rsa host
    // keys, CBC ciphers and hmac-sha1.
    bool Legacy = false;
    // The program's own known-hosts file (UTF-8).
    std::string KnownHostsPath;
    // Asked about a key the file does not hold; none: refused.
    std::function<HostKeyVerdict(const HostKeyInfo &)> OnUnknownHostKey;
    // Ends the refusal of an unknown key (how to accept it) and of a changed
    // one (what to do if the device was replaced), after "; ".
    std::string UnknownKeyHint;
    std::string ChangedKeyHint = "forget the stored key only if the device was replaced";

    bool Connect() override;
    bool IsConnected() const override;
    bool IsLookingUp() const override;
    // Queued; goes out as the channel and the socket take it.
    void Send(std::string_view bytes) override;
    void Disconnect() override;
    std::uint64_t generation() const override { return m_generation; }
    bool RefusedLogin() const override { return m_refusedLogin; }

  private:
    enum class State : std::uint8_t { Closed, Dialling, Handshake, HostKey, Auth, Channel, Open };
    struct Ssh;

    void onTcpConnected();
    void onTcpError();
    void step();
    bool handshake();
    bool checkHostKey();
    bool authenticate();
    bool openChannel();
    void pumpOpen();
    void writeQueued();
    void watch();
    void release();
    void drop();
    void fail(const std::string &reason, bool login = false);
    std::string libsshError() const;

    QPointer<TcpSocket> m_socket;
    std::unique_ptr<Ssh> m_ssh;
    QSocketNotifier *m_readNotifier = nullptr, *m_writeNotifier = nullptr;
    State m_state = State::Closed;
    std::uint64_t m_generation = 0;
    bool m_stepping = false;
    bool m_refusedLogin = false;
    bool m_bytesIn = false; // the socket had news since the last read

    std::string m_out;
};
