/*
 * Runs a console session over SSH: libssh works without blocking and the Qt event loop drives it.
 * Connect() dials with a TcpSocket, onTcpConnected() hands its descriptor to libssh, and step()
 * then walks through handshake, host key, login and channel. A stage returns false both when it
 * must wait for the socket and when it has failed; the notifiers set by watch() call step() again.
 * Once the state is Open, pumpOpen() moves bytes both ways. drop() and fail() raise m_generation,
 * by which code that ran a handler or queued a timer sees that its connection is gone.
 */
#include "console/SshLink.h"

#include "console/KnownHosts.h"
#include "console/Outgoing.h"
#include "console/TcpSocket.h"
#include "platform/Ascii.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>

#include <libssh/libssh.h>

namespace {

// The file that holds nothing, for the known-hosts files libssh must not read.
#ifdef _WIN32
constexpr const char *kNoFile = "NUL";
#else
constexpr const char *kNoFile = "/dev/null";
#endif

// The whole text must be a decimal number from 1 to 65535. "22" gives 22; "22 " stops before the
// end, "70000" is out of range and a number too big for int sets ec, so these give nullopt.
std::optional<int> parsePort(const std::string &text) {
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value <= 0 || value > 65535)
        return std::nullopt;
    return value;
}

// libssh's defaults (0.10) with what old firmware needs after them: full
// lists, since 0.10 knows no "+" form.
constexpr const char *kLegacyKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
constexpr const char *kLegacyHostKeys = "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
                                        "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char *kLegacyCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr,aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc";
constexpr const char *kLegacyMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
                                    "hmac-sha2-256,hmac-sha2-512,hmac-sha1";

// libssh's "kex error : no match for method kex algos: server [a,b], client
// [c,d]" in the words of someone who runs the device.
std::string algorithmsRefusal(const std::string &error, bool legacy) {
    // An empty result means the text is not a failed negotiation, and handshake() then reports
    // libssh's own words. From "no match for method server host key algo: server [ssh-dss], client
    // [...]" this takes "server host key algo" as `what` and "ssh-dss" as the list.
    const std::size_t method = error.find("no match for method ");
    const std::size_t server = error.find(": server [", method);
    if (method == std::string::npos || server == std::string::npos)
        return {};
    const std::size_t from = method + std::string_view("no match for method ").size();
    const std::string what = error.substr(from, server - from);
    const std::size_t listAt = server + std::string_view(": server [").size();
    // The list without the markers that name no algorithm (strict key
    // exchange, extension negotiation).
    std::string offered;
    const std::string list = error.substr(listAt, error.find(']', listAt) - listAt);
    // The last name has no comma after it, so `comma` becomes the list's size and `at` passes it,
    // which ends the loop. "ssh-rsa,ext-info-s" leaves "ssh-rsa" in `offered`.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        if (!name.empty() && !name.starts_with("kex-strict-") && !name.starts_with("ext-info-"))
            offered += (offered.empty() ? "" : ",") + name;
        at = comma + 1;
    }
    // This applies when DSA is the sole key type offered, since ssh-legacy would not help there.
    // handshake() recognises the case by the letters "DSA" in this text, so a new wording must
    // keep them.
    if (what == "server host key algo" && offered == "ssh-dss")
        return "the device has only a DSA host key (ssh-dss), which SSH here cannot use; "
               "keep it on Telnet";
    if (legacy)
        return "the device offers no " + what + " that ssh-legacy knows either (it offered " +
               offered + ")";
    return "the device offers only older algorithms than ssh uses (" + what + ": " + offered +
           "); the connection ssh-legacy also offers those";
}

} // namespace

// Owns the libssh objects of one connection, from onTcpConnected() until release(). The flags
// record how far login and channel setup have come: a libssh call that would block is repeated on
// a later step(), and finished parts must not be repeated with it.
struct SshLink::Ssh {
    enum class Auth : std::uint8_t { None, Password, KbdInt };
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    Auth auth = Auth::None;
    bool noneTried = false;
    // Counts the password prompts met in a keyboard-interactive login; the second one ends the
    // login.
    int passwordAnswers = 0;
    bool channelOpen = false;
    bool shell = false;

    Ssh() : session(ssh_new()) {}
    // The channel belongs to the session, so it is closed and freed first. The end-of-file and
    // close messages are sent just for a channel that the device has confirmed and that is still
    // open.
    ~Ssh() {
        if (channel) {
            if (channelOpen && !ssh_channel_is_closed(channel)) {
                ssh_channel_send_eof(channel);
                ssh_channel_close(channel);
            }
            ssh_channel_free(channel);
        }
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

SshLink::SshLink(QObject *parent) : QObject(parent) {
    Port = std::to_string(console::kSshPort);
    // Once per process; a static libssh (Windows) needs it.
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// The handlers are cleared before drop(), which would otherwise call OnSessionClosed in an owner
// that may itself be half destroyed.
SshLink::~SshLink() {
    OnSessionConnected = nullptr;
    OnConnectFailed = nullptr;
    OnSessionClosed = nullptr;
    OnDataAvailable = nullptr;
    OnBytesIn = nullptr;
    drop();
}

// Returns false just for an empty HostName. Other failures, a bad port included, return true here
// and arrive later through OnConnectFailed, so a caller has one place to handle them.
bool SshLink::Connect() {
    if (HostName.empty())
        return false;
    // Ends an earlier connection, telling OnSessionClosed if it was still up, and outdates a
    // failure report that is still queued from it.
    drop();
    ++m_generation;
    m_refusedLogin = false;
    m_problem = SshProblem::None;
    m_offered = {};
    m_stored = {};
    m_out.clear();
    m_state = State::Dialling;
    const auto port = parsePort(Port);
    if (!port) {
        fail("Invalid port '" + Port + "'");
        return true;
    }
    auto *s = new TcpSocket(this);
    m_socket = s;
    // One slow name must not hold up the other devices.
    s->setLookupAside(true);
    connect(s, &TcpSocket::connected, this, &SshLink::onTcpConnected);
    connect(s, &TcpSocket::errorOccurred, this, &SshLink::onTcpError);
    s->connectToHost(HostName, quint16(*port));
    return true;
}

bool SshLink::IsConnected() const {
    return m_state == State::Open;
}

bool SshLink::IsLookingUp() const {
    return m_state == State::Dialling && m_socket && m_socket->lookingUp();
}

// Throws unless the state is Open. Bytes the channel does not take now stay in m_out, and
// pumpOpen() tries them again when the socket has news.
void SshLink::Send(std::string_view bytes) {
    if (!IsConnected())
        throw SocketNotConnected();
    m_out.append(bytes);
    writeQueued();
    // The write may have left output inside libssh, so whether the write notifier is needed has to
    // be worked out again.
    if (m_state == State::Open)
        watch();
}

void SshLink::Disconnect() {
    drop();
}

void SshLink::onTcpError() {
    if (m_state == State::Dialling && m_socket) {
        // Set before fail(), which fills in a general problem just where none has been named.
        m_problem = SshProblem::Network;
        fail(m_socket->errorString());
    }
}

void SshLink::onTcpConnected() {
    if (m_state != State::Dialling || !m_socket)
        return;
    TcpSocket *s = m_socket;
    // Cleared so that release() does not abort a socket whose descriptor now belongs to libssh.
    // The object is deleted later, not here, because this code runs inside its own signal.
    m_socket = nullptr;
    s->disconnect(this);
    const platform::net::Handle handle = s->takeHandle();
    s->deleteLater();
    m_ssh = std::make_unique<Ssh>();
    ssh_session session = m_ssh->session;
    if (!session) {
        // Without a session nobody has taken over the descriptor, so it is closed here.
        platform::net::close(handle);
        fail("cannot start an SSH session");
        return;
    }
    socket_t fd = socket_t(handle);
    // Connect() has already refused a bad port; the fallback matters if Port was changed while
    // dialling.
    const int port = parsePort(Port).value_or(22);
    // Switches off libssh's reading of the user's and the system's OpenSSH configuration files,
    // which could otherwise change the options set here.
    const int off = 0;
    // An empty path is replaced by the empty file, since libssh would otherwise use its default
    // known-hosts file. Whether the key is accepted is decided in checkHostKey().
    const std::string knownHosts = KnownHostsPath.empty() ? kNoFile : KnownHostsPath;
    // The socket belongs to libssh from here on; it closes it.
    bool ok = ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_HOST, HostName.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_PORT, &port) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoFile) == SSH_OK;
    if (ok && Legacy)
        ok = ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, kLegacyKex) == SSH_OK &&
             ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, kLegacyHostKeys) == SSH_OK &&
             ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kLegacyCiphers) == SSH_OK &&
             ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kLegacyCiphers) == SSH_OK &&
             ssh_options_set(session, SSH_OPTIONS_HMAC_C_S, kLegacyMacs) == SSH_OK &&
             ssh_options_set(session, SSH_OPTIONS_HMAC_S_C, kLegacyMacs) == SSH_OK;
    // The && chain stops at the first option refused, so the error text belongs to that one. It is
    // read while the argument is built, before fail() frees the session.
    if (!ok) {
        fail("cannot set up the SSH session: " + libsshError());
        return;
    }
    // From here on libssh returns SSH_AGAIN or SSH_AUTH_AGAIN where it would wait; a blocking
    // handshake would freeze the event loop.
    ssh_set_blocking(session, 0);
    m_state = State::Handshake;
    // The first step is called directly because no notifier exists yet: watch() makes them at the
    // end of the pass.
    step();
}

// Moves the connection on as far as it goes without waiting; called again
// whenever the socket has news.
void SshLink::step() {
    // A handler may open a nested event loop (a message box); the outer pass
    // goes on when it returns.
    if (m_stepping)
        return;
    m_stepping = true;
    // Clears the flag on every way out of step(), an exception from a handler included; left set,
    // it would stop the connection for good.
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{m_stepping};
    const std::uint64_t generation = m_generation;
    // Must be asked after each call that can fail or run a handler. The generation also tells a
    // new connection, opened meanwhile by a handler, from the one this pass began with.
    const auto current = [&] { return generation == m_generation && m_ssh; };
    // These are separate tests, not a switch, so one pass can run through several stages when
    // libssh already holds the answers. The state moves on just when the stage returned true and
    // the connection is still the same.
    if (m_state == State::Handshake && handshake() && current())
        m_state = State::HostKey;
    if (m_state == State::HostKey && current() && checkHostKey() && current())
        m_state = State::Auth;
    if (m_state == State::Auth && current() && authenticate() && current())
        m_state = State::Channel;
    if (m_state == State::Channel && current() && openChannel() && current()) {
        // Set before the handler is called, so that the handler can already use Send().
        m_state = State::Open;
        if (OnSessionConnected)
            OnSessionConnected();
    }
    // Runs at once, without waiting for the notifier: libssh may already have read channel data
    // from the socket, and the socket would not announce it again.
    if (m_state == State::Open && current())
        pumpOpen();
    if (current())
        watch();
}

bool SshLink::handshake() {
    const int rc = ssh_connect(m_ssh->session);
    if (rc == SSH_AGAIN)
        return false;
    if (rc != SSH_OK) {
        const std::string error = libsshError();
        const std::string algorithms = algorithmsRefusal(error, Legacy);
        if (!algorithms.empty())
            m_problem = algorithms.find("DSA") != std::string::npos ? SshProblem::OnlyDsa
                                                                    : SshProblem::Algorithms;
        fail(algorithms.empty() ? "the SSH handshake failed: " + error : algorithms);
        return false;
    }
    return true;
}

// Stands between handshake and login, so the password goes just to a device whose key is stored or
// has been accepted. A host with stored keys of which none matches is refused without asking; a
// host with none goes to OnUnknownHostKey.
bool SshLink::checkHostKey() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_ssh->session, &key) != SSH_OK || !key) {
        fail("the device showed no host key: " + libsshError());
        return false;
    }
    char *base64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &base64);
    const char *typeName = ssh_key_type_to_char(ssh_key_type(key));
    const std::string type = typeName ? typeName : "unknown";
    // Freed before the export is tested, so the error exit needs no cleanup for it.
    ssh_key_free(key);
    if (exported != SSH_OK || !base64) {
        fail("cannot read the device's host key");
        return false;
    }
    const std::string blob = base64;
    ssh_string_free_char(base64);

    HostKeyInfo info{HostName, parsePort(Port).value_or(22), type, knownhosts::fingerprint(blob),
                     blob};
    // Stays readable after a refusal; the next Connect() clears it.
    m_offered = info;
    knownhosts::File file(KnownHostsPath);
    std::string error;
    if (!KnownHostsPath.empty() && !file.load(error)) {
        fail(error);
        return false;
    }
    const auto stored = file.lookUp(info.host, info.port);
    // A host may have several stored entries, and one that agrees in both type and key is enough.
    if (std::any_of(stored.begin(), stored.end(),
                    [&](const knownhosts::Entry &e) { return e.type == type && e.key == blob; }))
        return true;
    // A different key type counts as a change too: with just an ssh-rsa entry stored, an offered
    // ssh-ed25519 key is refused. The message and m_stored show the first entry found.
    if (!stored.empty()) {
        const knownhosts::Entry &was = stored.front();
        m_stored = {info.host, info.port, was.type, knownhosts::fingerprint(was.key), was.key};
        m_problem = SshProblem::ChangedKey;
        fail("the device's host key has changed: " + file.path() + " holds " + was.type + " " +
             knownhosts::fingerprint(was.key) + " for " + was.host + ", the device offered " +
             type + " " + info.fingerprint + "; nothing was sent" +
             (ChangedKeyHint.empty() ? "" : " (" + ChangedKeyHint + ")"));
        return false;
    }
    const std::uint64_t generation = m_generation;
    const HostKeyVerdict verdict =
        OnUnknownHostKey ? OnUnknownHostKey(info) : HostKeyVerdict::Refuse;
    // The handler may have run an event loop in which this connection was ended or replaced.
    // Calling fail() now would hit the newer one, so this leaves quietly.
    if (generation != m_generation)
        return false;
    switch (verdict) {
    case HostKeyVerdict::Refuse:
        m_problem = SshProblem::UnknownKey;
        fail("the device's host key is not known (" + type + " " + info.fingerprint +
             "); it was not accepted and nothing was sent" +
             (UnknownKeyHint.empty() ? "" : "; " + UnknownKeyHint));
        return false;
    case HostKeyVerdict::AcceptAndStore:
        if (KnownHostsPath.empty() || !file.add(info.host, info.port, type, blob, error)) {
            // `error` is empty when there is no path, because add() was then not called; that case
            // gets its own text.
            fail(error.empty() ? "no known-hosts file to store the device's host key in" : error);
            return false;
        }
        return true;
    // Nothing is stored, so the next connection asks again.
    case HostKeyVerdict::AcceptOnce:
        return true;
    }
    return false;
}

// A password login, or keyboard-interactive answering its password prompt;
// each tried once (the endpoints lock their port after a few failures).
bool SshLink::authenticate() {
    Ssh &ssh = *m_ssh;
    ssh_session session = ssh.session;
    const std::string refused = "the device refused the password for user " + User;
    // The "none" request comes first because libssh knows the device's login methods just after
    // it; it may even succeed where no password is wanted. While it has to wait, `auth` stays None
    // and the next step() repeats the request. The chosen method is then kept, and plain password
    // goes before keyboard-interactive.
    if (ssh.auth == Ssh::Auth::None) {
        const int rc = ssh_userauth_none(session, User.c_str());
        if (rc == SSH_AUTH_AGAIN)
            return false;
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR) {
            fail("the SSH login failed: " + libsshError());
            return false;
        }
        const int methods = ssh_userauth_list(session, nullptr);
        if (methods & SSH_AUTH_METHOD_PASSWORD) {
            ssh.auth = Ssh::Auth::Password;
        } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
            ssh.auth = Ssh::Auth::KbdInt;
        } else {
            fail("the device offers no password login over SSH");
            return false;
        }
    }
    if (ssh.auth == Ssh::Auth::Password) {
        const int rc = ssh_userauth_password(session, User.c_str(), Password.c_str());
        if (rc == SSH_AUTH_AGAIN)
            return false;
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        // SSH_AUTH_ERROR is a fault of the connection or the protocol. Any other result, partial
        // success included, counts as a refused login and sets m_refusedLogin.
        if (rc == SSH_AUTH_ERROR)
            fail("the SSH login failed: " + libsshError());
        else
            fail(refused, true);
        return false;
    }
    // Each round asks libssh for prompts, fills in the answers, and the next call sends them. A
    // round without prompts sends an empty answer and goes on.
    for (;;) {
        const int rc = ssh_userauth_kbdint(session, User.c_str(), nullptr);
        if (rc == SSH_AUTH_AGAIN)
            return false;
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR) {
            fail("the SSH login failed: " + libsshError());
            return false;
        }
        if (rc != SSH_AUTH_INFO) {
            fail(ssh.passwordAnswers > 0 ? refused
                                         : "the device refused the login for user " + User,
                 true);
            return false;
        }
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char *prompt = ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo);
            const std::string_view text = prompt ? prompt : "";
            // The test ignores case, so "Password: " is answered, while a prompt such as
            // "Verification code:" ends the login instead of receiving the password. A missing
            // prompt text counts as empty and ends it too.
            if (!platform::containsNoCase(text, "password")) {
                fail("the device asks \"" + std::string(platform::trimBlanks(text)) +
                     "\" at login, which only a person can answer");
                return false;
            }
            // Asked again: the first was not taken, and it is not tried twice.
            if (++ssh.passwordAnswers > 1) {
                fail(refused, true);
                return false;
            }
            ssh_userauth_kbdint_setanswer(session, unsigned(i), Password.c_str());
        }
    }
}

// Can be entered again after SSH_AGAIN: the channel pointer, `channelOpen` and `shell` mark what
// is done, so just the unfinished request is repeated.
bool SshLink::openChannel() {
    Ssh &ssh = *m_ssh;
    if (!ssh.channel) {
        ssh.channel = ssh_channel_new(ssh.session);
        if (!ssh.channel) {
            fail("cannot open an SSH channel: " + libsshError());
            return false;
        }
    }
    if (!ssh.channelOpen) {
        const int rc = ssh_channel_open_session(ssh.channel);
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK) {
            fail("the device opened no SSH session channel: " + libsshError());
            return false;
        }
        ssh.channelOpen = true;
    }
    // No PTY: the API is a line protocol, and without one nothing on the
    // device's side echoes or rewrites line ends.
    if (!ssh.shell) {
        const int rc = ssh_channel_request_shell(ssh.channel);
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK) {
            fail("the device gave no shell over SSH: " + libsshError());
            return false;
        }
        ssh.shell = true;
    }
    return true;
}

// Queued output goes first, then incoming data is read until none is left, and the end of the
// channel is tested last, so that replies sent just before the device closed still reach the
// handler.
void SshLink::pumpOpen() {
    const std::uint64_t generation = m_generation;
    const auto current = [&] {
        return generation == m_generation && m_ssh && m_state == State::Open;
    };
    writeQueued();
    if (!current())
        return;
    // The flag is set by the read notifier, in earlier stages as well, so OnBytesIn reports
    // traffic on the socket even if it carries no channel data. It is cleared before the call so
    // that one event is reported once.
    if (std::exchange(m_bytesIn, false) && OnBytesIn) {
        OnBytesIn();
        if (!current())
            return;
    }
    ssh_channel channel = m_ssh->channel;
    // The extra byte holds the NUL written after each chunk, which may be kReadSize bytes long.
    char buffer[kReadSize + 1];
    for (;;) {
        const int n = ssh_channel_read_nonblocking(channel, buffer, kReadSize, 0);
        if (n == SSH_ERROR) {
            drop();
            return;
        }
        // Zero means nothing to read now and a negative value can mean end of file; the test at
        // the end of the method tells them apart.
        if (n <= 0)
            break;
        buffer[n] = '\0';
        if (OnDataAvailable)
            OnDataAvailable(buffer, n);
        // The handler may have disconnected, which frees the channel; reading on would use a
        // dangling pointer.
        if (!current())
            return;
    }
    // What the device writes to its error stream is no reply; it is read so
    // that it cannot fill the channel's window.
    while (ssh_channel_read_nonblocking(channel, buffer, kReadSize, 1) > 0) {
    }
    if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel) ||
        ssh_is_connected(m_ssh->session) == 0)
        drop();
}

void SshLink::writeQueued() {
    if (m_state != State::Open || !m_ssh)
        return;
    // The channel takes as much as the device's window allows, and the rest stays queued. With
    // 40000 bytes the first write offers 32768 and, if they are taken, the second offers 7232.
    while (!m_out.empty()) {
        const int n = ssh_channel_write(m_ssh->channel, m_out.data(),
                                        std::uint32_t(std::min<std::size_t>(m_out.size(), 32768)));
        if (n == SSH_ERROR) {
            // Told from the event loop: the sender is still in its own call.
            const std::uint64_t generation = m_generation;
            // Several failed writes may queue several of these; the first drop() raises the
            // generation and the others then do nothing. The same holds when drop() itself meets
            // the error in its last write.
            QTimer::singleShot(0, this, [this, generation] {
                if (generation == m_generation)
                    drop();
            });
            return;
        }
        if (n <= 0)
            break;
        m_out.erase(0, std::size_t(n));
    }
}

// Makes the two notifiers once per connection and sets the write notifier anew on each call.
void SshLink::watch() {
    if (!m_ssh || !m_ssh->session)
        return;
    const socket_t fd = ssh_get_fd(m_ssh->session);
    if (fd == SSH_INVALID_SOCKET)
        return;
    if (!m_readNotifier) {
        m_readNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
            m_bytesIn = true;
            step();
        });
    }
    if (!m_writeNotifier) {
        m_writeNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
            // Sends what libssh has buffered, with a timeout of 0 so that it does not wait; step()
            // then tries what is still in m_out.
            if (m_ssh)
                ssh_blocking_flush(m_ssh->session, 0);
            step();
        });
    }
    // A socket is writable nearly all the time, so a notifier left on with nothing to send would
    // keep the event loop spinning.
    m_writeNotifier->setEnabled((ssh_get_poll_flags(m_ssh->session) & SSH_WRITE_PENDING) != 0);
}

// Lets go of the notifiers, the socket and the libssh session.
void SshLink::release() {
    // The notifiers go first, because resetting m_ssh closes the descriptor they watch.
    retireNotifier(m_readNotifier);
    retireNotifier(m_writeNotifier);
    if (TcpSocket *s = m_socket) {
        m_socket = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    m_ssh.reset();
    m_out.clear();
}

// Ends the current connection; what is queued goes out as far as the channel
// takes it now.
void SshLink::drop() {
    // True for a connection still being set up as well, so dropping one while it dials also calls
    // OnSessionClosed. After fail() the state is already Closed and drop() says nothing.
    const bool wasUp = m_state != State::Closed;
    // Must come before the state changes, since writeQueued() does nothing unless the state is
    // Open.
    writeQueued();
    m_state = State::Closed;
    ++m_generation;
    release();
    // Called last, when the old connection is fully gone, so the handler may call Connect() again.
    if (wasUp && OnSessionClosed)
        OnSessionClosed();
}

// Reported from the event loop, never from inside Connect, so the caller has
// finished its own output first.
void SshLink::fail(const std::string &reason, bool login) {
    // A more exact problem set by the caller is kept.
    if (m_problem == SshProblem::None)
        m_problem = login ? SshProblem::Login : SshProblem::Other;
    m_state = State::Closed;
    // The timer carries the raised number, so a Connect() or Disconnect() before it fires cancels
    // the report.
    const std::uint64_t generation = ++m_generation;
    m_refusedLogin = login;
    // Frees the libssh session, so a stage that has called fail() must return without touching it
    // again.
    release();
    QTimer::singleShot(0, this, [this, generation, reason] {
        if (generation == m_generation && OnConnectFailed)
            OnConnectFailed(reason);
    });
}

std::string SshLink::libsshError() const {
    if (!m_ssh || !m_ssh->session)
        return "no session";
    const char *error = ssh_get_error(m_ssh->session);
    return error && *error ? error : "no reason given";
}
