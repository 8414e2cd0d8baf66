#pragma once
// mirvalectl serve run in-process on a thread of its own for a test, and a
// small HTTP client for what it serves.
#include "exporter/Exporter.h"
#include "platform/Interrupt.h"
#include "support/Cli.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace testcli {

class ServeRun {
  public:
    explicit ServeRun(QStringList arguments) {
        exporter::onListening() = [this](int port) {
            std::lock_guard lock(m_mutex);
            m_port = port;
            m_ready.notify_all();
        };
        m_thread = std::thread([this, arguments] {
            const Result r = run(QStringList{QStringLiteral("serve"), QStringLiteral("--listen"),
                                             QStringLiteral("127.0.0.1:0")} +
                                 arguments);
            std::lock_guard lock(m_mutex);
            m_result = r;
            m_done = true;
            m_ready.notify_all();
        });
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, std::chrono::seconds(20), [this] { return m_port != 0 || m_done; });
    }
    ~ServeRun() { stop(); }
    ServeRun(const ServeRun &) = delete;
    ServeRun &operator=(const ServeRun &) = delete;

    int port() const { return m_port; }
    bool listening() const { return m_port != 0; }

    // Ends it as SIGTERM does and waits for its return.
    const Result &stop() {
        if (m_thread.joinable()) {
            if (!m_done)
                platform::Interruption::request();
            m_thread.join();
            exporter::onListening() = nullptr;
        }
        return m_result;
    }
    // Its result once it returned by itself (a refused start).
    const Result &ended() {
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(30, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }
    // GET of `path`: status and body; status -1 when nothing came back.
    std::pair<int, std::string> get(const std::string &path,
                                    const httplib::Headers &headers = {}) const {
        auto c = client();
        auto res = c.Get(path.c_str(), headers);
        if (!res)
            return {-1, httplib::to_string(res.error())};
        return {res->status, res->body};
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    int m_port = 0;
    bool m_done = false;
    Result m_result;
    std::thread m_thread;
};

} // namespace testcli
