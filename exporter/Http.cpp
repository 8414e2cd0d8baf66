#include "exporter/Http.h"

// Every connection's wait goes through poll: select cannot watch a socket
// numbered above FD_SETSIZE, which a thousand connections reach.
#define CPPHTTPLIB_USE_POLL
#define CPPHTTPLIB_OPENSSL_SUPPORT
// The request line is bounded with the headers below, and a query string by
// the handler (400), so the library's own 414 never comes first.
#define CPPHTTPLIB_REQUEST_URI_MAX_LENGTH 65536
// A scrape's wave of connections must not find the queue full (the library's
// default is 5): the system caps it at its own maximum.
#define CPPHTTPLIB_LISTEN_BACKLOG 4096
#include <httplib.h>

#include "platform/Ascii.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace exporter {

using Clock = std::chrono::steady_clock;

namespace {

// Threads made as connections come, up to a bound, and kept for the next.
class Pool final : public httplib::TaskQueue {
  public:
    explicit Pool(std::size_t most) : m_most(most) {}
    ~Pool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(m_mutex);
        // Idle threads not yet woken are already spoken for by earlier jobs.
        if (m_jobs.size() + 1 > m_idle && m_threads.size() < m_most) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // A task limit: answered 503 here and closed, rather than
                // the process ended or the connection left waiting.
                lock.unlock();
                t_noThread = true;
                fn();
                t_noThread = false;
                return;
            }
        }
        m_jobs.push_back(std::move(fn));
        m_wake.notify_one();
    }

    // Set while a connection is answered on the accepting thread because no
    // thread could start for it.
    static thread_local bool t_noThread;

    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_down)
                return;
            m_down = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

  private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_down || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty())
                return;
            auto fn = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_down = false;
};

thread_local bool Pool::t_noThread = false;

// Cuts a connection whose request line and headers have not all come in time:
// a client that sends nothing, or a byte now and then, holds no thread for long.
class Watchdog {
  public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_down = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void arm(socket_t sock, Clock::time_point deadline) {
        {
            std::lock_guard lock(m_mutex);
            m_due[sock] = m_stopping ? Clock::time_point::min() : deadline;
        }
        m_wake.notify_all();
    }
    // After this the socket may be closed: the watchdog no longer touches it.
    void disarm(socket_t sock) {
        std::lock_guard lock(m_mutex);
        m_due.erase(sock);
    }
    // A connection's whole life, for the stop.
    void opened(socket_t sock) {
        std::lock_guard lock(m_mutex);
        m_open.insert(sock);
        if (m_stopping)
            httplib::detail::shutdown_socket(sock);
    }
    void closed(socket_t sock) {
        std::lock_guard lock(m_mutex);
        m_open.erase(sock);
    }
    // A stop: whoever still sends headers is cut now, and so is whoever comes
    // later; idle connections stop reading, so their wait for a next request
    // ends (an answer being written still goes out).
    void stopAll() {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const socket_t sock : m_open)
            if (!m_due.count(sock))
#ifdef _WIN32
                ::shutdown(sock, SD_RECEIVE);
#else
                ::shutdown(sock, SHUT_RD);
#endif
        for (auto &due : m_due)
            due.second = Clock::time_point::min();
        m_wake.notify_all();
    }

  private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_down) {
            auto next = Clock::time_point::max();
            const auto now = Clock::now();
            for (auto it = m_due.begin(); it != m_due.end();) {
                if (it->second <= now) {
                    httplib::detail::shutdown_socket(it->first);
                    it = m_due.erase(it);
                } else {
                    next = std::min(next, it->second);
                    ++it;
                }
            }
            if (next == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<socket_t, Clock::time_point> m_due;
    std::set<socket_t> m_open;
    bool m_down = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// A connection's bytes as one stream for all its requests: what was read past
// the end of one request (the next, pipelined in the same segment) is where
// the next starts, where a stream per request would drop it and then wait for
// the socket to speak again.
class ReadAhead final : public httplib::Stream {
  public:
    explicit ReadAhead(httplib::Stream &inner) : m_inner(inner) {}
    bool pending() const { return m_at < m_end; }

    bool is_readable() const override { return pending() || m_inner.is_readable(); }
    bool is_writable() const override { return m_inner.is_writable(); }
    ssize_t read(char *ptr, size_t size) override {
        if (!pending()) {
            // A whole buffer at a time: the library's socket stream then keeps
            // nothing back of its own.
            const ssize_t n = m_inner.read(m_buffer.data(), m_buffer.size());
            if (n <= 0)
                return n;
            m_at = 0;
            m_end = std::size_t(n);
        }
        const std::size_t n = std::min(size, m_end - m_at);
        std::memcpy(ptr, m_buffer.data() + m_at, n);
        m_at += n;
        return ssize_t(n);
    }
    ssize_t write(const char *ptr, size_t size) override { return m_inner.write(ptr, size); }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        m_inner.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        m_inner.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return m_inner.socket(); }

  private:
    httplib::Stream &m_inner;
    std::array<char, 4096> m_buffer;
    std::size_t m_at = 0, m_end = 0;
};

// An answer that ends the connection, written before the library could
// answer (or read) anything more.
std::string closingAnswer(int status, const char *reason, const std::string &text, bool head,
                          const std::vector<std::pair<std::string, std::string>> &headers) {
    std::string a = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 405)
        a += "Allow: GET, HEAD\r\n";
    for (const auto &[name, value] : headers)
        a += name + ": " + value + "\r\n";
    a += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
    return head ? a : a + text;
}

// A request served here has no body. One that has one (or may: a method
// other than GET and HEAD, any Transfer-Encoding, a Content-Length other than
// 0) is refused from its headers, before a byte of its body is read, and its
// connection closed: where such a body ends is not to be trusted, and what
// follows it could be a request smuggled past a proxy.
std::string refusal(const httplib::Request &req,
                    const std::vector<std::pair<std::string, std::string>> &headers) {
    const bool head = req.method == "HEAD";
    if (req.method != "GET" && !head)
        return closingAnswer(405, "Method Not Allowed", "Only GET and HEAD are served here.\n",
                             false, headers);
    if (req.has_header("Transfer-Encoding"))
        return closingAnswer(400, "Bad Request",
                             "A request here has no body: Transfer-Encoding is refused.\n", head,
                             headers);
    const auto lengths = req.headers.equal_range("Content-Length");
    for (auto it = lengths.first; it != lengths.second; ++it)
        if (it->second.empty() || it->second.find_first_not_of('0') != std::string::npos)
            return closingAnswer(400, "Bad Request",
                                 "A request here has no body: its Content-Length must be 0.\n",
                                 head, headers);
    return {};
}

// The stream a request is read from, its line and headers counted: past the
// bound the client is answered 431. Once a request is refused, nothing more
// is read or written.
class Bounded final : public httplib::Stream {
  public:
    Bounded(httplib::Stream &inner, std::size_t most,
            const std::vector<std::pair<std::string, std::string>> &headers)
        : m_inner(inner), m_most(most), m_headers(headers) {}
    void headersDone() { m_counting = false; }

    bool is_readable() const override { return !m_refused && m_inner.is_readable(); }
    bool is_writable() const override { return !m_refused && m_inner.is_writable(); }
    ssize_t read(char *ptr, size_t size) override {
        if (m_refused)
            return -1;
        if (m_counting) {
            if (m_seen >= m_most) {
                refuse(closingAnswer(431, "Request Header Fields Too Large",
                                     "The request line and headers are too large.\n", false,
                                     m_headers));
                return -1;
            }
            size = std::min(size, m_most - m_seen);
        }
        const ssize_t n = m_inner.read(ptr, size);
        if (n > 0 && m_counting) {
            m_seen += std::size_t(n);
            if (!served(ptr, std::size_t(n))) {
                refuse(closingAnswer(405, "Method Not Allowed",
                                     "Only GET and HEAD are served here.\n", false, m_headers));
                return -1;
            }
        }
        return n;
    }
    ssize_t write(const char *ptr, size_t size) override {
        // The library goes on with a request it could not read, or one refused
        // from its headers; its own answer must not follow ours.
        return m_refused ? ssize_t(size) : m_inner.write(ptr, size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        m_inner.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        m_inner.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return m_inner.socket(); }
    bool refused() const { return m_refused; }
    void refuse(const std::string &answer) {
        m_inner.write(answer.data(), answer.size());
        m_refused = true;
    }

  private:
    // False once the request line's method is known to be neither GET nor
    // HEAD: refused as it comes, whatever the name, before a header is read.
    bool served(const char *bytes, std::size_t size) {
        for (std::size_t i = 0; i < size && !m_methodKnown; ++i) {
            if (bytes[i] == ' ')
                m_methodKnown = true;
            else if (m_method.size() == 4) // longer than HEAD
                return false;
            else
                m_method += bytes[i];
        }
        return !m_methodKnown || m_method == "GET" || m_method == "HEAD";
    }

    httplib::Stream &m_inner;
    std::size_t m_most;
    const std::vector<std::pair<std::string, std::string>> &m_headers;
    std::string m_method;
    bool m_methodKnown = false;
    std::size_t m_seen = 0;
    bool m_counting = true;
    bool m_refused = false;
};

struct Shared {
    HttpLimits limits;
    // The configured headers, on our own answers as on the library's.
    std::vector<std::pair<std::string, std::string>> headers;
    Watchdog watchdog;
    std::atomic<int> open{0};
};

// The connection this thread serves, for its handler's question whether the
// client is still there.
thread_local socket_t t_socket = INVALID_SOCKET;

// Whether the client has closed its side (a probe for it need not go on).
bool peerGone(socket_t sock) {
    if (sock == INVALID_SOCKET)
        return false;
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = sock;
    p.events = POLLRDNORM;
    if (::WSAPoll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR))
        return true;
    char c;
    return ::recv(sock, &c, 1, MSG_PEEK) == 0;
#else
    pollfd p{};
    p.fd = sock;
    p.events = POLLIN | POLLRDHUP;
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP))
        return true;
    char c;
    return ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
#endif
}

// One connection's turn: counted against the bound, watched until each
// request's headers are in, released from the watchdog before its socket closes.
class Connection {
  public:
    Connection(Shared &shared, socket_t sock) : m_shared(shared), m_sock(sock) {
        m_shared.watchdog.opened(sock);
        t_socket = sock;
        m_admitted = ++m_shared.open <= m_shared.limits.maxConnections;
        if (m_admitted)
            arm();
    }
    ~Connection() {
        t_socket = INVALID_SOCKET;
        m_shared.watchdog.disarm(m_sock);
        m_shared.watchdog.closed(m_sock);
        --m_shared.open;
    }
    bool admitted() const { return m_admitted; }
    void arm() {
        m_shared.watchdog.arm(
            m_sock, Clock::now() + std::chrono::milliseconds(m_shared.limits.headerTimeoutMs));
    }
    void disarm() { m_shared.watchdog.disarm(m_sock); }
    // After an answer sent before the whole request was read: the client's
    // unread bytes would make the close a reset, and a reset can drop the
    // answer on its way. So stop sending, read what is still coming for a
    // moment, and close after.
    void lingerBeforeClose() {
#ifdef _WIN32
        ::shutdown(m_sock, SD_SEND);
#else
        ::shutdown(m_sock, SHUT_WR);
#endif
        char sink[4096];
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until && httplib::detail::select_read(m_sock, 0, 100000) > 0) {
            if (::recv(m_sock, sink, sizeof sink, 0) <= 0)
                break;
        }
    }
    bool cutShort = false; // an answer went out before the request was read
    void busy() {
        static const char answer[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                     "Content-Type: text/plain; charset=utf-8\r\n"
                                     "Content-Length: 33\r\n"
                                     "Connection: close\r\n\r\n"
                                     "Too many connections; try again.\n";
        ::send(m_sock, answer, sizeof answer - 1, 0);
    }

  private:
    Shared &m_shared;
    socket_t m_sock;
    bool m_admitted = false;
};

template <class Base> class Guarded final : public Base {
  public:
    template <class... Args>
    explicit Guarded(Shared &shared, Args &&...args)
        : Base(std::forward<Args>(args)...), m_shared(shared) {}

  private:
    // What the library does for a connection, with the bound, the header
    // time-out and the header size limit around each request.
    bool process_and_close_socket(socket_t sock) override {
        bool ret = false;
        {
            Connection c(m_shared, sock);
            if (!c.admitted() || Pool::t_noThread) {
                c.busy();
                c.cutShort = true;
            } else if constexpr (std::is_same_v<Base, httplib::SSLServer>) {
                SSL *ssl = httplib::detail::ssl_new(
                    sock, this->ssl_context(), m_sslMutex,
                    [&](SSL *s) {
                        return httplib::detail::ssl_connect_or_accept_nonblocking(
                            sock, s, SSL_accept, this->read_timeout_sec_, this->read_timeout_usec_);
                    },
                    [](SSL *) { return true; });
                if (ssl) {
                    httplib::detail::SSLSocketStream strm(
                        sock, ssl, this->read_timeout_sec_, this->read_timeout_usec_,
                        this->write_timeout_sec_, this->write_timeout_usec_);
                    ret = requests(c, strm, ssl);
                    httplib::detail::ssl_delete(m_sslMutex, ssl, ret);
                }
            } else {
                httplib::detail::SocketStream strm(
                    sock, this->read_timeout_sec_, this->read_timeout_usec_,
                    this->write_timeout_sec_, this->write_timeout_usec_);
                ret = requests(c, strm, nullptr);
            }
            if (c.cutShort)
                c.lingerBeforeClose();
        }
        httplib::detail::shutdown_socket(sock);
        httplib::detail::close_socket(sock);
        return ret;
    }

    // The library's keep-alive loop, over one stream for the whole connection
    // so that requests read ahead are answered in turn.
    bool requests(Connection &c, httplib::Stream &strm, SSL *ssl) {
        ReadAhead ahead(strm);
        bool ret = false;
        for (std::size_t left = this->keep_alive_max_count_;
             left > 0 && this->svr_sock_ != INVALID_SOCKET; --left) {
            const bool waiting = ahead.pending() || (ssl && SSL_has_pending(ssl));
            if (!waiting &&
                !httplib::detail::keep_alive(strm.socket(), this->keep_alive_timeout_sec_))
                break;
            bool closed = false;
            ret = request(c, ahead, left == 1, closed, ssl);
            if (!ret || closed)
                break;
        }
        return ret;
    }

    bool request(Connection &c, httplib::Stream &strm, bool close, bool &closed, SSL *ssl) {
        c.arm();
        Bounded bounded(strm, m_shared.limits.headerBytes, m_shared.headers);
        bool parsed = false;
        const bool ok = this->process_request(bounded, close, closed, [&](httplib::Request &req) {
            parsed = true;
            c.disarm();
            bounded.headersDone();
            req.ssl = ssl;
            const std::string refused = refusal(req, m_shared.headers);
            if (!refused.empty()) {
                bounded.refuse(refused);
                // The library goes on with the request: with no method it
                // reaches no handler and no password check, and reads nothing.
                req.method.clear();
            }
        });
        // The library answered a request it could not read (400, 414, 416):
        // where the next one would start is not known, so none is read.
        if (bounded.refused() || (ok && !parsed)) {
            closed = true;
            c.cutShort = true;
        }
        return ok && !bounded.refused();
    }

    Shared &m_shared;
    std::mutex m_sslMutex;
};

bool setUpTls(SSL_CTX &ctx, const web::Tls &tls, std::string &error) {
    auto openSslError = [] {
        const unsigned long e = ERR_get_error();
        char text[256] = "unknown error";
        if (e)
            ERR_error_string_n(e, text, sizeof text);
        return std::string(text);
    };
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION |
                                  SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION |
                                  (tls.preferServerCiphers ? SSL_OP_CIPHER_SERVER_PREFERENCE : 0));
    if (tls.minVersion)
        SSL_CTX_set_min_proto_version(&ctx, tls.minVersion);
    if (tls.maxVersion)
        SSL_CTX_set_max_proto_version(&ctx, tls.maxVersion);
    if (SSL_CTX_use_certificate_chain_file(&ctx, tls.certFile.c_str()) != 1) {
        error = "cannot use the certificate " + tls.certFile + ": " + openSslError();
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&ctx, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(&ctx) != 1) {
        error = "cannot use the key " + tls.keyFile + ": " + openSslError();
        return false;
    }
    if (!tls.cipherList.empty() && SSL_CTX_set_cipher_list(&ctx, tls.cipherList.c_str()) != 1) {
        error = "cannot use the cipher suites: " + openSslError();
        return false;
    }
    if (!tls.curveList.empty() && SSL_CTX_set1_groups_list(&ctx, tls.curveList.c_str()) != 1) {
        error = "cannot use the curves: " + openSslError();
        return false;
    }
    if (!tls.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(&ctx, tls.clientCaFile.c_str(), nullptr) != 1) {
            error = "cannot use the client CA " + tls.clientCaFile + ": " + openSslError();
            return false;
        }
        SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(tls.clientCaFile.c_str()));
    }
    auto acceptAny = [](int, X509_STORE_CTX *) { return 1; };
    switch (tls.clientAuth) {
    case web::ClientAuth::None:
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_NONE, nullptr);
        break;
    case web::ClientAuth::Request:
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, acceptAny);
        break;
    case web::ClientAuth::RequireAny:
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
        break;
    case web::ClientAuth::VerifyIfGiven:
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, nullptr);
        break;
    case web::ClientAuth::RequireAndVerify:
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        break;
    }
    return true;
}

} // namespace

struct HttpServer::Impl {
    Shared shared;
    web::Config config;
    HttpHandler handler;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    bool tls = false;
    // A stop that comes before the listener runs must still end it: the
    // library's own stop does nothing until then.
    std::atomic<bool> stopAsked{false}, entered{false}, returned{false};

    Impl(const HttpLimits &limits, const web::Config &c, HttpHandler h)
        : config(c), handler(std::move(h)), m_auth(std::make_shared<web::BasicAuth>(c.users)) {
        shared.limits = limits;
    }
    // The users in use; a request keeps the ones it began with.
    std::shared_ptr<web::BasicAuth> auth() {
        std::lock_guard lock(m_authMutex);
        return m_auth;
    }
    void setAuth(std::shared_ptr<web::BasicAuth> a) {
        std::lock_guard lock(m_authMutex);
        m_auth = std::move(a);
    }

  private:
    std::mutex m_authMutex;
    std::shared_ptr<web::BasicAuth> m_auth;
};

HttpServer::HttpServer(const HttpLimits &limits, const web::Config &config, HttpHandler handler)
    : m(std::make_unique<Impl>(limits, config, std::move(handler))) {}

HttpServer::~HttpServer() {
    stop();
}

std::string HttpServer::bind(const std::string &host, int port) {
    std::string error;
    if (m->config.tls) {
        const web::Tls tls = *m->config.tls;
        auto server = std::make_unique<Guarded<httplib::SSLServer>>(
            m->shared, [&](SSL_CTX &ctx) { return setUpTls(ctx, tls, error); });
        if (!server->is_valid())
            return error.empty() ? "cannot set up TLS" : error;
        m->server = std::move(server);
        m->tls = true;
    } else {
        m->server = std::make_unique<Guarded<httplib::Server>>(m->shared);
    }
    httplib::Server &s = *m->server;
    const std::size_t threads = std::size_t(m->shared.limits.maxConnections) + 8;
    s.new_task_queue = [threads] { return new Pool(threads); };
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.set_keep_alive_timeout(5);
    s.set_keep_alive_max_count(100);
    s.set_payload_max_length(4096);
    httplib::Headers extra;
    for (const auto &[name, value] : m->config.headers)
        extra.emplace(name, value);
    s.set_default_headers(extra);
    m->shared.headers = m->config.headers;

    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.method != "GET" && req.method != "HEAD") // refused and answered already
            return httplib::Server::HandlerResponse::Handled;
        const auto auth = m->auth();
        if (auth->enabled() && !auth->check(req.get_header_value("Authorization"))) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic");
            res.set_content("Unauthorized\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handle = [this](const httplib::Request &req, httplib::Response &res) {
        HttpRequest r;
        r.path = req.path;
        r.target = req.target;
        r.remote = req.remote_addr;
        r.gone = [sock = t_socket] { return peerGone(sock); };
        for (const auto &[k, v] : req.params)
            r.params.emplace(k, v);
        for (const auto &[k, v] : req.headers) {
            std::string name = k;
            std::transform(name.begin(), name.end(), name.begin(), platform::asciiLower);
            r.headers.emplace(std::move(name), v);
        }
        const HttpResponse a = m->handler(r);
        res.status = a.status;
        for (const auto &[k, v] : a.headers)
            res.set_header(k.c_str(), v);
        res.set_content(a.body, a.contentType.c_str());
    };
    s.Get(".*", handle);
    const std::string bindHost = host.empty() ? "0.0.0.0" : host;
    if (port == 0) {
        const int chosen = s.bind_to_any_port(bindHost);
        if (chosen <= 0)
            return "cannot listen on " + bindHost + ": the address is not this machine's";
        m->port = chosen;
    } else {
        if (!s.bind_to_port(bindHost, port))
            return "cannot listen on " + bindHost + ":" + std::to_string(port) +
                   ": the port is in use, or the address is not this machine's";
        m->port = port;
    }
    return {};
}

int HttpServer::port() const {
    return m->port;
}
bool HttpServer::tls() const {
    return m->tls;
}

void HttpServer::run() {
    m->entered = true;
    if (m->server && !m->stopAsked)
        m->server->listen_after_bind();
    m->returned = true;
}

void HttpServer::stop() {
    m->stopAsked = true;
    m->shared.watchdog.stopAll();
    if (!m->server)
        return;
    if (m->entered)
        while (!m->server->is_running() && !m->returned)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m->server->stop();
}

std::string HttpServer::reconfigure(const web::Config &config) {
    m->setAuth(std::make_shared<web::BasicAuth>(config.users));
    // The TLS context and the library's default headers are read by every
    // connection without a lock: they stay as they were.
    auto sameTls = [](const std::optional<web::Tls> &a, const std::optional<web::Tls> &b) {
        if (!a || !b)
            return !a && !b;
        return a->certFile == b->certFile && a->keyFile == b->keyFile &&
               a->clientCaFile == b->clientCaFile && a->clientAuth == b->clientAuth &&
               a->minVersion == b->minVersion && a->maxVersion == b->maxVersion &&
               a->cipherList == b->cipherList && a->curveList == b->curveList &&
               a->preferServerCiphers == b->preferServerCiphers;
    };
    std::string kept;
    if (!sameTls(config.tls, m->config.tls))
        kept = "the TLS settings";
    if (config.headers != m->config.headers)
        kept += kept.empty() ? "the headers" : " and the headers";
    return kept;
}

bool splitListen(const std::string &text, std::string &host, int &port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

} // namespace exporter
