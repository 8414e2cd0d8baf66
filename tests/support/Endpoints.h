#pragma once
// Scripted endpoints for many connections at once: each listens on 127.0.0.1
// and runs its script on a thread of its own for every connection it takes,
// with blocking sockets, so it can stall, flood or reset whatever the client's
// event loop does. Each connection records every byte it receives.
#include "support/Sockets.h"

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testendpoint {

using testsock::Fd;

class Connection {
  public:
    Connection(Fd fd, const std::atomic<bool> &stopping) : m_fd(fd), m_stopping(stopping) {}

    // Blocking write of everything; false once the peer is gone or the test ends.
    bool say(std::string_view b) { return testsock::sendAll(m_fd, b, m_stopping); }
    // Reads until `done` holds for what was heard, the peer closes or `ms` pass.
    bool hear(const std::function<bool(const std::string &)> &done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        char buf[4096];
        while (!done(heard()) && !m_stopping && t.elapsed() < ms && !m_peerClosed) {
            if (!testsock::readable(m_fd, 20))
                continue;
            const long n = testsock::receive(m_fd, buf, sizeof buf);
            if (n <= 0) {
                m_peerClosed = true;
                break;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heard.append(buf, std::size_t(n));
        }
        return done(heard());
    }
    // Reads and drops whatever comes until the peer closes or the test ends;
    // may run on a thread of its own beside a script that only talks.
    void drain() {
        char buf[4096];
        while (!m_stopping)
            if (testsock::readable(m_fd, 20) && testsock::receive(m_fd, buf, sizeof buf) <= 0)
                return;
    }
    // Waits for this text at the end of what was heard.
    bool hearLine(const std::string &line, int ms = 20000) {
        return hear([&](const std::string &h) { return h.ends_with(line); }, ms);
    }
    // Reads until the peer closes (or `ms` pass); true when it did.
    bool hearClose(int ms = 20000) {
        hear([](const std::string &) { return false; }, ms);
        return m_peerClosed;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        if (!m_closed)
            testsock::closeWithReset(m_fd);
        m_closed = true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        if (!m_closed)
            testsock::closeFd(m_fd);
        m_closed = true;
    }
    // Wakes a script that waits on the socket (the test is ending).
    void interrupt() {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        if (!m_closed)
            testsock::shutdownBoth(m_fd);
    }
    std::string heard() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard;
    }
    bool stopping() const { return m_stopping; }
    Fd fd() const { return m_fd; }

  private:
    Fd m_fd;
    const std::atomic<bool> &m_stopping;
    mutable std::mutex m_mutex;
    std::string m_heard;
    bool m_peerClosed = false;
    std::mutex m_closeMutex;
    bool m_closed = false;
};

class Endpoint {
  public:
    using Script = std::function<void(Connection &)>;

    // On 127.0.0.1, at a port of the system's choice.
    explicit Endpoint(Script script) : m_script(std::move(script)) {
        int chosen = 0;
        m_listen = testsock::listenLoopback(chosen);
        port = chosen;
        if (m_listen != testsock::kNone)
            m_acceptor = std::thread([this] { acceptLoop(); });
    }
    // On a listening socket of the test's making (it takes it over).
    Endpoint(Script script, Fd listening, int listeningPort) : m_script(std::move(script)) {
        m_listen = listening;
        port = listeningPort;
        if (m_listen != testsock::kNone)
            m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~Endpoint() { stop(); }
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    void stop() {
        if (m_stopping.exchange(true))
            return;
        if (m_acceptor.joinable())
            m_acceptor.join();
        testsock::closeFd(m_listen);
        // No more are added now; scripts may still ask about the others meanwhile.
        for (auto &c : m_connections)
            c.conn->interrupt();
        for (auto &c : m_connections)
            if (c.thread.joinable())
                c.thread.join();
    }

    int connections() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_connections.size());
    }
    // What the n-th connection (0-based) received so far.
    std::string heard(int n = 0) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_connections.begin();
        for (int i = 0; i < n && it != m_connections.end(); ++i)
            ++it;
        return it == m_connections.end() ? std::string() : it->conn->heard();
    }

    int port = 0;

  private:
    struct Running {
        std::unique_ptr<Connection> conn;
        std::thread thread;
    };

    void acceptLoop() {
        while (!m_stopping) {
            const Fd fd = testsock::acceptWithin(m_listen, 20);
            if (fd == testsock::kNone)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back({std::make_unique<Connection>(fd, m_stopping), {}});
            Connection *c = m_connections.back().conn.get();
            // A script that returns without closing ends with the orderly close.
            m_connections.back().thread = std::thread([this, c] {
                m_script(*c);
                c->close();
            });
        }
    }

    Script m_script;
    Fd m_listen = testsock::kNone;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::list<Running> m_connections;
    std::thread m_acceptor;
};

} // namespace testendpoint
