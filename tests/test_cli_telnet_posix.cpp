// mirvalectl's Telnet commands with nothing between them and the network: in
// a namespace of the test's own, endpoints on the real ports 23 and 24, an
// address that never answers, and Debian's telnetd as an endpoint.
#include "session/Session.h"
#include "console/Scramble.h"
#include "console/TcpSocket.h"
#include "platform/PrivateFile.h"
#include "support/Cli.h"
#include "support/Endpoints.h"
#include "support/Netns.h"
#include "support/Replies.h"
#include "support/TelnetFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

// Runs the info command against servers inside a network namespace of its own, where the tests can
// listen on ports 23 and 24 and have an address stay silent. Each test puts its servers, device
// list and command in a lambda handed to netns::inOwnNetns, and copies what it learns into
// variables declared outside. A non-empty string coming back turns into a skip; otherwise the exit
// code, CSV and messages are checked afterwards. Endpoint handlers play the device's side of a
// connection, or pass it to telnetd. Three tests go through testcli::run, and the last executes
// the built program.
extern char **environ;

using testcli::closedPort;
using testcli::ListFolder;
using testcli::run;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using namespace replies;

namespace {

// A listening socket on every address of the namespace (only loopback is there).
testsock::Fd listenOn(int port, int backlog = 16) {
    // Close-on-exec keeps the listener out of the programs started later, telnetd and mirvalectl.
    // A failed socket() is caught further down, since setsockopt on -1 merely returns an error.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without SO_REUSEADDR, bind can fail while earlier connections on the port are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(std::uint16_t(port));
    // The tests short-circuit in order, so bind never sees a negative descriptor and listen runs
    // only on a bound socket.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, backlog) != 0) {
        // A bind or listen that fails leaves a socket to close here; a failed socket() leaves
        // nothing.
        if (fd >= 0)
            ::close(fd);
        return testsock::kNone;
    }
    return fd;
}

// The settings file with a scramble table, where the program keeps it.
struct Settings : testcli::SettingsFolder {
    // The table is written during construction, so it is on disk before a test asks for a stored
    // password.
    Settings() : SettingsFolder(0x21, 3) { writeTable(); }
};

// In the calling thread's own mount namespace, /etc/resolv.conf names a
// server at a silent address (silentRange): a lookup waits the resolver's
// full time-out. Returns why it could not, or "".
std::string silentResolver(const QTemporaryDir &dir, int resolverSeconds) {
    const std::string conf = QDir(dir.path()).filePath("resolv.conf").toStdString();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is mounted. With resolverSeconds 6 it asks for one attempt of 6 s at a single
    // server.
    std::ofstream(conf) << "nameserver 10.9.255.53\noptions timeout:" << resolverSeconds
                        << " attempts:1\n";
    // The unshare must come before the mounts, or the bind would replace resolv.conf for the whole
    // system. It moves only the calling thread; threads started from it later inherit the new
    // namespace, so this has to run before the lookup begins.
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
    // Nothing done here may reach the system's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return std::string("cannot bind-mount a resolv.conf: ") + std::strerror(errno);
    return {};
}

} // namespace

TEST(CliTelnetNetns, PortsTwentyThreeAndTwentyFourAndAnAddressThatNeverAnswers) {
    // Declared outside the lambda because the checks on it come after the namespace work is over.
    testcli::Result r;
    const std::string why = netns::inOwnNetns([&] {
        // Connections to 10.9.x.y go to loopback and vanish, as echo requests do.
        ASSERT_TRUE(netns::silentRange());
        Endpoint hdx(
            [](Peer &c) {
                c.say(kHdxOptions + "Polycom Command Shell\r\r\n-> ");
                if (c.hearLine("whoami\r\n"))
                    c.say(kHdxWhoami + "-> ");
                c.hearClose();
            },
            listenOn(23), 23);
        // Unlike the HDX, this endpoint sends its identity as soon as it is connected, and echoes
        // the command before answering it.
        Endpoint group(
            [](Peer &c) {
                c.say(kGroupWhoami + "-> ");
                if (c.hearLine("whoami\r\n"))
                    c.say("whoami\r\n" + kGroupWhoami + "-> ");
                c.hearClose();
            },
            listenOn(24), 24);
        // Six strings make one device. The first three are name, address and family code: 1 prints
        // as HDX, 2 as RealPresence Group, 0 as ViewStation. The fourth holds the model and the
        // fifth the stored password.
        ListFolder folder({"Hdx", "127.0.0.1", "1", "", "", "",   //
                           "Group", "127.0.0.1", "2", "", "", "", //
                           "Silent", "10.9.0.7", "0", "", "", ""});
        // The time-out is given in seconds: 1.5 here is the 1500 ms in the message expected below.
        r = run({"info", "--csv", "--no-store", "--timeout", "1.5", "--file", folder.qpath()});
        EXPECT_EQ(hdx.connections(), 1);
        EXPECT_EQ(group.connections(), 1);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    // One failed device is enough for exit code 1, although the other two succeeded.
    EXPECT_EQ(r.code, 1);
    // Rows keep the order of the list. The silent device still shows a family, which comes from
    // its code in the list, not from an answer.
    EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                     "1,Hdx,127.0.0.1,HDX,HDX 7000,8210ABC,3.1.2,ok\r\n"
                     "2,Group,127.0.0.1,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n"
                     "3,Silent,10.9.0.7,ViewStation,,,,no answer\r\n");
    EXPECT_NE(r.err.find("Silent (10.9.0.7): no answer: nothing answered the connection to "
                         "port 23 in 1500 ms"),
              std::string::npos)
        << r.err;
}

// Debian's telnetd negotiates much more than the endpoints do, and hands the
// connection to a program on a terminal, which plays an HDX with a password.
TEST(CliTelnetNetns, DebiansTelnetdAsAnEndpoint) {
    const char *const telnetd = "/usr/sbin/telnetd";
    if (::access(telnetd, X_OK) != 0)
        GTEST_SKIP() << "inetutils-telnetd is not installed";
    Settings settings;
    QTemporaryDir dir;
    const std::string log = QDir(dir.path()).filePath("passwords").toStdString();
    const std::string script = QDir(dir.path()).filePath("hdx.sh").toStdString();
    // Turning onlcr off stops the terminal from adding a second carriage return to the \r\n the
    // script prints itself. The script reads the password with echo off, strips the carriage
    // return and appends it to the log. A wrong one gets a second prompt and then the end of the
    // session; the right one gets a shell prompt that answers whoami.
    std::ofstream(script)
        << "stty -onlcr\n"
           "printf 'Polycom Command Shell\\r\\nPassword: '\n"
           "stty -echo; IFS= read -r pw; stty echo\n"
           "pw=$(printf %s \"$pw\" | tr -d '\\r')\n"
           "printf '%s\\n' \"$pw\" >> '"
        << log
        << "'\n"
           "if [ \"$pw\" != s3cret ]; then printf '\\r\\nPassword: '; IFS= read -r pw; exit 0; fi\n"
           "printf '\\r\\n-> '\n"
           "IFS= read -r cmd\n"
           "cmd=$(printf %s \"$cmd\" | tr -d '\\r')\n"
           "[ \"$cmd\" = whoami ] && printf 'Hi, my name is : Hall\\r\\nModel:               "
           "HDX 8000\\r\\nSerial Number: 82A1\\r\\nSoftware Version: 3.1.14\\r\\nBuild "
           "Information: 1\\r\\n-> '\n"
           "IFS= read -r x\n";

    testcli::Result r;
    const std::string why = netns::inOwnNetns([&] {
        const std::string program = "/bin/sh " + script;
        Endpoint server(
            [&](Peer &c) {
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                // The connection becomes telnetd's standard input and output, as a super-server
                // would hand it over. The copies made by dup2 do not carry close-on-exec, so they
                // survive the exec.
                posix_spawn_file_actions_adddup2(&actions, int(c.fd()), 0);
                posix_spawn_file_actions_adddup2(&actions, int(c.fd()), 1);
                posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
                // The -E option names the program to run in place of login, here the shell script.
                const char *const argv[] = {telnetd, "-h", "-E", program.c_str(), nullptr};
                pid_t pid = -1;
                const int spawned = ::posix_spawn(&pid, telnetd, &actions, nullptr,
                                                  const_cast<char *const *>(argv), environ);
                posix_spawn_file_actions_destroy(&actions);
                // posix_spawn returns its error instead of setting errno. Going on without a child
                // would be wrong, because waitpid with pid -1 waits for any child of the process.
                if (spawned != 0)
                    return;
                int status = 0;
                // WNOHANG gives 0 while telnetd runs, and its pid or -1 afterwards, which both end
                // the loop. Polling every 20 ms lets the handler notice a stop request and end
                // telnetd, where a blocking wait would not.
                while (::waitpid(pid, &status, WNOHANG) == 0) {
                    if (c.stopping())
                        ::kill(pid, SIGTERM);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            },
            listenOn(23), 23);
        // Both devices are the same server with different stored passwords, so one run covers
        // acceptance and refusal. This run leaves out --no-store, which is why a model can be
        // checked in the list afterwards.
        ListFolder folder({"Hall", "127.0.0.1", "1", "", settings.stored("s3cret"), "", //
                           "Wrong", "127.0.0.1", "1", "", settings.stored("guess"), ""});
        r = run({"info", "--csv", "--timeout", "5", "--file", folder.qpath()});
        EXPECT_EQ(server.connections(), 2);
        // The model read is stored.
        EXPECT_EQ(codecfile::load(folder.path()).strings[3], "HDX 8000");
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                     "1,Hall,127.0.0.1,HDX,HDX 8000,82A1,3.1.14,ok\r\n"
                     "2,Wrong,127.0.0.1,HDX,,,,password refused\r\n")
        << r.err;
    // Each password went out once: the wrong one was not tried again.
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // The two sessions may write to the log in either order, so it is sorted before comparing.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"guess", "s3cret"}));
}

// One host name whose DNS server never answers costs that device its time-out
// and nothing else: the other devices' results are as without it, and the
// whole run ends in about the time-out, not in the resolver's.
TEST(CliTelnetNetns, ASlowNameHoldsUpNoOtherDevice) {
    QTemporaryDir dir;
    testcli::Result r;
    // Only the run itself is timed. The bound checked at the end is 2 * 1500 + 2000 = 5000 ms,
    // below the resolver's 6000 ms, so a run that waited for the resolver would fail.
    qint64 elapsed = 0;
    bool lookupsEnded = false;
    // Carries the reason out of the lambda, since a GTEST_SKIP inside would leave only the lambda
    // and not the test.
    std::string skip;
    const std::string why = netns::inOwnNetns([&] {
        ASSERT_TRUE(netns::silentRange());
        skip = silentResolver(dir, 6);
        if (!skip.empty())
            return;
        auto hdx = [](Peer &c) {
            c.say(kHdxOptions + "Polycom Command Shell\r\r\n-> ");
            if (c.hearLine("whoami\r\n"))
                c.say(kHdxWhoami + "-> ");
            c.hearClose();
        };
        Endpoint a(hdx), b(hdx), c(hdx), d(hdx);
        Endpoint group([](Peer &conn) {
            conn.say(kGroupWhoami + "-> ");
            if (conn.hearLine("whoami\r\n"))
                conn.say("whoami\r\n" + kGroupWhoami + "-> ");
            conn.hearClose();
        });
        const std::map<std::string, int> ports = {
            {"192.0.2.1", a.port}, {"192.0.2.2", b.port}, {"192.0.2.3", group.port},
            {"192.0.2.5", c.port}, {"192.0.2.6", d.port}, {"192.0.2.7", closedPort()}};
        // The hook rewrites only where the connection goes, so the output still shows the listed
        // addresses. It captures the local map by reference and must be cleared before this lambda
        // returns.
        session::beforeConnect() = [&](std::string &host, std::string &port) {
            if (const auto it = ports.find(host); it != ports.end()) {
                host = "127.0.0.1";
                port = std::to_string(it->second);
            }
        };
        // The slow name sits in the middle, so devices both before and after it would show a
        // delay.
        ListFolder folder({"A",      "192.0.2.1",          "1", "", "", "", //
                           "B",      "192.0.2.2",          "1", "", "", "", //
                           "Group",  "192.0.2.3",          "2", "", "", "", //
                           "Slow",   "hall.slow-dns.test", "1", "", "", "", //
                           "C",      "192.0.2.5",          "1", "", "", "", //
                           "D",      "192.0.2.6",          "1", "", "", "", //
                           "Closed", "192.0.2.7",          "1", "", "", "", //
                           "Silent", "10.9.0.7",           "0", "", "", ""});
        QElapsedTimer t;
        t.start();
        r = run({"info", "--csv", "--no-store", "--timeout", "1.5", "--file", folder.qpath()});
        elapsed = t.elapsed();
        session::beforeConnect() = nullptr;
        // The lookup left behind ends later; what it finds then goes nowhere.
        QElapsedTimer wait;
        wait.start();
        // The 30 s limit keeps a lookup that never ends from hanging the test; lookupsEnded then
        // stays false and the last check fails.
        while (TcpSocket::lookupsRunning() > 0 && wait.elapsed() < 30000) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A lookup can end after the loop's last pass over the events, so one more pass handles
        // whatever it posted.
        QCoreApplication::processEvents();
        lookupsEnded = TcpSocket::lookupsRunning() == 0;
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(r.code, 1);
    // The slow name and the silent address both read "no answer", while the closed port reads
    // "refused"; the other five rows are complete.
    EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                     "1,A,192.0.2.1,HDX,HDX 7000,8210ABC,3.1.2,ok\r\n"
                     "2,B,192.0.2.2,HDX,HDX 7000,8210ABC,3.1.2,ok\r\n"
                     "3,Group,192.0.2.3,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n"
                     "4,Slow,hall.slow-dns.test,HDX,,,,no answer\r\n"
                     "5,C,192.0.2.5,HDX,HDX 7000,8210ABC,3.1.2,ok\r\n"
                     "6,D,192.0.2.6,HDX,HDX 7000,8210ABC,3.1.2,ok\r\n"
                     "7,Closed,192.0.2.7,HDX,,,,refused\r\n"
                     "8,Silent,10.9.0.7,ViewStation,,,,no answer\r\n")
        << r.err;
    EXPECT_NE(r.err.find("Slow (hall.slow-dns.test): no answer: the lookup of its name did not "
                         "end in 1500 ms"),
              std::string::npos)
        << r.err;
    // A generous bound: the resolver alone takes 6 s.
    EXPECT_LT(elapsed, 2 * 1500 + 2000);
    EXPECT_TRUE(lookupsEnded);
}

// With few descriptors allowed (ulimit -n 40), --jobs 512 is lowered to what
// the process can open, and says so, instead of refusing devices with "Too
// many open files". The real program, with the limit set before it starts.
TEST(CliTelnetNetns, JobsStayWithinTheOpenFileLimit) {
    QTemporaryDir dir;
    const std::string out = QDir(dir.path()).filePath("out").toStdString();
    const std::string err = QDir(dir.path()).filePath("err").toStdString();
    std::vector<std::string> strings;
    for (int i = 1; i <= 50; ++i)
        strings.insert(strings.end(), {"Room " + std::to_string(i), "127.0.0." + std::to_string(i),
                                       "1", "", "", ""});
    ListFolder folder(strings);
    // The starting value -1 does not count as a normal exit, so WIFEXITED fails below if the
    // lambda returned before waitpid filled it in.
    int status = -1;
    int served = 0;
    const std::string why = netns::inOwnNetns([&] {
        // The backlog of 128 leaves room for all 50 connections to be pending at once.
        Endpoint hdx(
            [](Peer &c) {
                c.say(kHdxOptions + "Polycom Command Shell\r\r\n-> ");
                if (c.hearLine("whoami\r\n"))
                    c.say(kHdxWhoami + "-> ");
                c.hearClose();
            },
            listenOn(23, 128), 23);
        // Close-on-exec drops these originals at execv, leaving the program only the copies on 1
        // and 2 and none of its 40 descriptors wasted.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(o, 0);
        ASSERT_GE(e, 0);
        const std::string file = folder.path();
        // Built before the fork so that the child has only simple system calls left to make. The
        // file string has to outlive argv, which points into it.
        const char *const argv[] = {MIRVALECTL_BIN, "info", "--csv",  "--no-store", "--jobs", "512",
                                    "--timeout",    "10",   "--file", file.c_str(), nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Soft and hard limit are both 40, so an ordinary process cannot raise its own limit
            // again. Setting it in the child leaves the test process as it was.
            const rlimit low{40, 40};
            // Codes 126 and 127 tell a failed set-up from a failed exec. _exit avoids running the
            // test process's exit handlers and flushing its buffers a second time in the child.
            if (::setrlimit(RLIMIT_NOFILE, &low) != 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
                ::_exit(126);
            ::execv(argv[0], const_cast<char *const *>(argv));
            ::_exit(127);
        }
        ::close(o);
        ::close(e);
        ASSERT_GT(pid, 0);
        // A signal can interrupt the wait, and only that error is worth another try.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Read here because the endpoint is gone once the lambda returns.
        served = hdx.connections();
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    auto read = [](const std::string &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string printed = read(out), said = read(err);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    const auto lines = testcli::lines(printed);
    // One header and 50 devices make 51 lines. The header takes index 0, so index i below is
    // device number i.
    ASSERT_EQ(lines.size(), 51u) << printed << said;
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(lines[std::size_t(i)], std::to_string(i) + ",Room " + std::to_string(i) +
                                             ",127.0.0." + std::to_string(i) +
                                             ",HDX,HDX 7000,8210ABC,3.1.2,ok\r")
            << said;
    // Exactly one connection for each device: lowering the job count neither dropped a device nor
    // caused a second try.
    EXPECT_EQ(served, 50);
    // The number it was lowered to is left out of the check; only the warning itself is required.
    EXPECT_NE(said.find("mirvalectl: warning: --jobs 512 lowered to "), std::string::npos) << said;
    EXPECT_EQ(said.find("Too many open files"), std::string::npos) << said;
}
