#pragma once
// Other programs run beside a test or benchmark (POSIX): started with their
// output in a log file, ended by SIGTERM (SIGKILL if they linger), and asked
// about while they run: whether a port takes connections, their peak memory.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace spawned {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program started with standard input from /dev/null and both outputs to
// `log`; `environment` entries ("NAME=value") are added to ours.
class Process {
  public:
    Process(const std::vector<std::string> &arguments, std::string log,
            const std::vector<std::string> &environment = {})
        : m_log(std::move(log)) {
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env(environment);
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { stop(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    std::string log() const { return readFile(m_log); }
    // Still running (not ended, not yet waited for).
    bool running() {
        if (m_pid <= 0 || m_status != -1)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return false;
        }
        return true;
    }
    // Its largest resident set so far in KiB (VmHWM), 0 when unknown.
    long peakKb() const {
        std::istringstream in(readFile("/proc/" + std::to_string(m_pid) + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:"))
                return std::stol(line.substr(6));
        return 0;
    }
    // SIGTERM, then SIGKILL after `grace`; the exit code, -1 if it did not exit
    // by itself (killed by a signal, or never started).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(20)) {
        if (m_pid <= 0)
            return -1;
        if (running()) {
            ::kill(m_pid, SIGTERM);
            const auto until = std::chrono::steady_clock::now() + grace;
            while (running() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (running()) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                m_status = status;
            }
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

  private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_status = -1;
};

// True once something takes connections on 127.0.0.1:`port` (within `wait`).
inline bool listening(int port, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

struct Reply {
    int status = 0; // 0: no answer
    std::string body;
};

// One GET of `target` on 127.0.0.1:`port` (HTTP/1.0, so the body ends at the
// close and comes unchunked), with extra header lines; given up after `ms`.
inline Reply get(int port, const std::string &target, const std::string &headers = {},
                 int ms = 20000) {
    Reply r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    const std::string request = "GET " + target +
                                " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                headers + "\r\n";
    std::string got;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[16384];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, std::size_t(n));
    }
    ::close(fd);
    const auto end = got.find("\r\n\r\n");
    if (got.starts_with("HTTP/1.") && got.size() > 12 && end != std::string::npos) {
        r.status = std::atoi(got.c_str() + 9);
        r.body = got.substr(end + 4);
    }
    return r;
}

// `text` with every byte outside [A-Za-z0-9-._~] percent-encoded.
inline std::string urlEncoded(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace spawned
