#pragma once
// What the benchmarks of mirvalectl's Telnet commands share: a loopback
// listener that serves every connection on a thread of its own, a list of 200
// rooms all routed to it, and the command timed against its floor.
#include "cli/Cli.h"
#include "registry/CodecFile.h"
#include "session/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace slowendpoints {

constexpr int kDevices = 200;

// `serve` talks on each accepted socket; the socket is closed after it.
class Endpoints {
  public:
    // On 127.0.0.1 at a port of the system's choice, or (in a namespace of
    // one's own) on `listenPort` of every address.
    explicit Endpoints(std::function<void(int fd)> serve, int listenPort = 0)
        : m_serve(std::move(serve)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(listenPort ? INADDR_ANY : INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(listenPort));
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 256) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~Endpoints() {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread &t : m_workers)
            t.join();
        ::close(m_listen);
    }
    int port = 0;

  private:
    void acceptLoop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workers.emplace_back([this, fd] {
                m_serve(fd);
                ::close(fd);
            });
        }
    }

    std::function<void(int)> m_serve;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// Reads from the client until it closes. `answer` is given what it sent
// since the last answer and says whether it answered.
inline void answerEach(int fd, const std::function<bool(const std::string &heard)> &answer) {
    std::string heard;
    char buf[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        heard.append(buf, std::size_t(n));
        if (answer(heard))
            heard.clear();
    }
}

// An HDX-like room of the health benchmarks: the prompt, then each reply
// ("status": a gatekeeper registered, "callinfo all": one far site) `waitMs`
// after its command.
inline void serveHealth(int fd, int waitMs) {
    static const std::string status = "gatekeeper online\r\r\nsipserver offline\r\r\n"
                                      "ipnetwork online\r\r\nstatus end\r\r\n-> ";
    static const std::string callInfo =
        "callinfo begin\r\r\ncallinfo:43:Hall:192.0.2.77:384:connected:notmuted:outgoing:"
        "videocall\r\r\ncallinfo end\r\r\n-> ";
    ::send(fd, "-> ", 3, MSG_NOSIGNAL);
    answerEach(fd, [fd, waitMs](const std::string &heard) {
        for (const auto &[command, reply] :
             {std::pair{"status\r\n", &status}, std::pair{"callinfo all\r\n", &callInfo}}) {
            if (heard.find(command) != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
                ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
                return true;
            }
        }
        return false;
    });
}

inline QCoreApplication &app(const char *name) {
    static int argc = 1;
    static std::string program = name;
    static char *argv[] = {program.data(), nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Times `mirvalectl COMMAND --csv --jobs N` (N the benchmark's argument) over
// kDevices rooms served by `serve`, and prints the time, the floor (each
// round of N at a time costs roundMs) and their ratio. Every room must answer
// and, when `mustHold` is given, the output hold it.
inline void runAgainstFloor(benchmark::State &state, const char *program, const char *command,
                            std::function<void(int fd)> serve, double roundMs,
                            const std::string &mustHold = {}) {
    app(program);
    const int jobs = int(state.range(0));
    Endpoints endpoints(std::move(serve));
    if (endpoints.port == 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    session::beforeConnect() = [&](std::string &host, std::string &port) {
        host = "127.0.0.1";
        port = std::to_string(endpoints.port);
    };
    QTemporaryDir dir;
    const std::string list = QDir(dir.path()).filePath("codec.dat").toStdString();
    std::vector<std::string> strings;
    for (int i = 1; i <= kDevices; ++i)
        for (const std::string &s : {"Room " + std::to_string(i), "192.0.2." + std::to_string(i),
                                     std::string("1"), std::string(), std::string(), std::string()})
            strings.push_back(s);

    const int rounds = (kDevices + jobs - 1) / jobs;
    const double floorMs = double(rounds) * roundMs;
    double totalMs = 0;
    for (auto _ : state) {
        // A fresh list each time, so a command that stores what it read
        // stores it every run.
        std::ofstream(list, std::ios::binary) << codecfile::serialize(strings);
        cli::StringOutput out, err;
        cli::Streams io{out, err};
        QElapsedTimer clock;
        clock.start();
        const int code = cli::run({"mirvalectl", command, "--csv", "--jobs", QString::number(jobs),
                                   "--file", QString::fromStdString(list)},
                                  io);
        totalMs += double(clock.nsecsElapsed()) / 1e6;
        const auto ok = std::count(out.text.begin(), out.text.end(), '\n');
        if (code != 0 || ok != kDevices + 1 ||
            (!mustHold.empty() && out.text.find(mustHold) == std::string::npos)) {
            state.SkipWithError(("not every device answered: " + err.text.substr(0, 200)).c_str());
            break;
        }
    }
    session::beforeConnect() = nullptr;
    const double ms = totalMs / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ms"] = ms;
    state.counters["floor_ms"] = floorMs;
    state.counters["over_floor"] = ms / floorMs; // goal: at most 1.3
}

} // namespace slowendpoints
