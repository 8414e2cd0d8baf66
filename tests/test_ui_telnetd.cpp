// The Telnet component against a server we did not write: Debian's
// inetutils-telnetd, handed one accepted loopback connection as its standard
// input and output and told to run a shell instead of a login.
#include "support/Wait.h"
#include "ui/TnEmulVT.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

template <class Pred> bool waitFor(Pred done, int ms = 10000) {
    return testwait::waitFor(done, ms);
}

const char *const kTelnetd = "/usr/sbin/telnetd";

// A non-blocking listening socket on a random loopback port.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
};

// The server process; killed and reaped if it is still there at the end.
struct Server {
    pid_t pid = -1;
    int status = 0;
    bool exited() {
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
        }
    }
};

} // namespace

TEST(RealTelnetd, NegotiatesTerminalTypeAndDeliversCleanOutput) {
    if (::access(kTelnetd, X_OK) != 0)
        GTEST_SKIP() << "inetutils-telnetd is not installed";
    Listener listener;
    ASSERT_GT(listener.port, 0);

    TTnEmulVT vt;
    vt.HostName = "127.0.0.1";
    vt.Port = std::to_string(listener.port);
    std::string data;
    bool terminated = true;
    vt.OnDataAvailable = [&](const char *buffer, int len) {
        terminated = terminated && buffer[len] == '\0';
        data.append(buffer, std::size_t(len));
    };
    vt.RestoreOptions();
    vt.Connect();

    int peer = -1;
    ASSERT_TRUE(waitFor([&] {
        peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        return peer >= 0;
    }));
    // The shell waits for a line after each answer: the server drops what is
    // still unsent when its program ends.
    const char *const argv[] = {
        kTelnetd, "-h", "-E", "/bin/sh -c 'echo TERM=$TERM; read x; echo got:$x; read x'", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, peer, 0);
    posix_spawn_file_actions_adddup2(&actions, peer, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Server server;
    const int spawned = ::posix_spawn(&server.pid, kTelnetd, &actions, nullptr,
                                      const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(peer);
    ASSERT_EQ(spawned, 0);

    // The server starts the program only when every option it asked about
    // (terminal type, speed, X display, environment, line mode, window size,
    // authentication, encryption, status) has had its answer.
    ASSERT_TRUE(waitFor([&] { return data.find("TERM=") != std::string::npos; })) << data;
    EXPECT_NE(data.find("TERM=vt100\r\n"), std::string::npos) << data;
    EXPECT_TRUE(vt.IsConnected());

    vt.Send("hello\r\n");
    ASSERT_TRUE(waitFor([&] { return data.find("got:hello") != std::string::npos; })) << data;
    // The shell ends; the server reaps it, closes the connection and exits.
    vt.Send("bye\r\n");
    EXPECT_TRUE(waitFor([&] { return !vt.IsConnected(); }));
    EXPECT_TRUE(waitFor([&] { return server.exited(); }));

    EXPECT_EQ(data.find('\xff'), std::string::npos) << "a Telnet command reached the data";
    EXPECT_EQ(data.find('\0'), std::string::npos);
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(vt.screenText().contains("TERM=vt100"));
    EXPECT_TRUE(vt.screenText().contains("*** Server has closed ***"));
}
