// mirvalectl serve as Prometheus and curl meet it: TLS with a test CA (and
// client certificates), SIGTERM in the middle of a probe, every module's
// output through promtool's linter, and many probes of a name whose resolver
// never answers.
#define CPPHTTPLIB_USE_POLL
#include "platform/NameLookups.h"
#include "support/ApiEndpoint.h"
#include "support/Cli.h"
#include "support/Echo.h"
#include "support/Endpoints.h"
#include "support/Netns.h"
#include "support/Replies.h"
#include "support/Serve.h"
#include "support/Spawned.h"
#include "support/TelnetFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testcli::device;
using testcli::ListFolder;
using testcli::ServeRun;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using namespace replies;

namespace {

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

// A code of -1 stands for a program that did not start or that crashed, so it never passes for the
// 0 the tests expect.
struct Ran {
    int code = -1;
    std::string out;
};

// Runs a program to its end with the given input on its stdin. The arguments go over as a list, so
// no shell splits or expands them: a URL with & in it needs no quoting.
Ran runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {}) {
    QProcess p;
    // Both streams end up in one text, so a failed expectation can show the tool's error messages,
    // and the promtool test can demand that neither stream held anything.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    // Without the end of file a tool that reads stdin to its end, as promtool check metrics does,
    // would wait for more input until the time-out.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll().toStdString()};
}

// Tests list devices under 192.0.2.x and set routes to say which local port such an address leads
// to. They do so before they start ServeRun, since the first probe already needs the route.
class CliServePosix : public ::testing::Test,
                      protected testcli::SettingsFolder,
                      protected testcli::ConnectRoutes {
  protected:
    CliServePosix() : SettingsFolder(0x17, 7) { writeTable(); }
};

// A test CA, a server certificate for 127.0.0.1 and two client certificates:
// one the CA signed, one it did not.
class Certificates {
  public:
    // The word sh after the script becomes $0 and the folder $1. Inside key(), $1 is the
    // function's own argument, the key file. With set -e the first openssl call that fails ends
    // the script, so ok means that the whole set was made. The subjectAltName entry is needed
    // because the tests call the server by its address, and curl checks an address against that
    // entry.
    Certificates() {
        const QString script =
            "set -e; cd \"$1\"\n"
            "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1; }\n"
            "key ca.key; openssl req -x509 -key ca.key -out ca.pem -subj /CN=Test-CA -days 2\n"
            "for n in server client; do key $n.key\n"
            "  openssl req -new -key $n.key -out $n.csr -subj /CN=$n\n"
            "  printf 'subjectAltName=IP:127.0.0.1\\n' > $n.ext\n"
            "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile $n.ext -out $n.pem; done\n"
            "key stranger.key; openssl req -x509 -key stranger.key -out stranger.pem "
            "-subj /CN=stranger -days 2\n";
        const Ran r = runTool("sh", {"-c", script, "sh", dir.path()});
        ok = r.code == 0;
        log = r.out;
    }
    // The folder and its files go when the object does, so it has to outlive the servers and curl
    // runs that are given these paths.
    QString path(const char *name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
    bool ok = false;
    std::string log;
};

// Each configuration gets a server of its own and several curl calls, some of which must be
// refused. A call counts as served only if curl succeeded and the body holds a metric.
TEST_F(CliServePosix, TlsWithTheTestCaAndClientCertificates) {
    if (QStandardPaths::findExecutable("curl").isEmpty() ||
        QStandardPaths::findExecutable("openssl").isEmpty())
        GTEST_SKIP() << "needs curl and openssl (tools/deps installs them)";
    Certificates certs;
    ASSERT_TRUE(certs.ok) << certs.log;
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));

    struct Case {
        const char *config;
        QStringList curl; // beyond the URL
        bool served;
    };
    const QString ca = certs.path("ca.pem");
    // The file names are relative: web.yml is written into the same folder as the certificates and
    // keys.
    const QString base = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    const QString verify = base + "  client_auth_type: RequireAndVerifyClientCert\n"
                                  "  client_ca_file: ca.pem\n";
    const QStringList client{"--cert", certs.path("client.pem"), "--key", certs.path("client.key")};
    const QStringList stranger{"--cert", certs.path("stranger.pem"), "--key",
                               certs.path("stranger.key")};
    // Each entry is a web configuration with its tries: curl's extra arguments and whether the
    // metrics must come back. The try with --tls-max 1.1 also lowers OpenSSL's security level,
    // because otherwise curl's own library could refuse the old version and the server's refusal
    // would go untested. The TLS13 entry tries 1.2, which must fail, and then curl's default,
    // which must work, so the failure is down to the version.
    const std::vector<std::pair<QString, std::vector<std::pair<QStringList, bool>>>> cases{
        {base,
         {{{"--cacert", ca}, true},
          {{}, false}, // the server's certificate is checked against the system's CAs
          {{"--cacert", ca, "--tls-max", "1.1", "--ciphers", "DEFAULT@SECLEVEL=0"}, false}}},
        {verify,
         {{QStringList{"--cacert", ca} + client, true},
          {{"--cacert", ca}, false},
          {QStringList{"--cacert", ca} + stranger, false}}},
        {base + "  min_version: TLS13\n",
         {{{"--cacert", ca, "--tls-max", "1.2"}, false}, {{"--cacert", ca}, true}}},
    };
    for (const auto &[config, tries] : cases) {
        const QString file = certs.path("web.yml");
        QFile::remove(file);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(config.toUtf8());
        // Closing flushes the text to disk before the server below reads it.
        f.close();
        ServeRun serve({"--file", folder.qpath(), "--web-config", file});
        ASSERT_TRUE(serve.listening()) << serve.ended().err;
        const QString url = QString("https://127.0.0.1:%1/metrics").arg(serve.port());
        for (const auto &[extra, served] : tries) {
            const Ran r =
                runTool("curl", QStringList{"-sS", "--max-time", "10"} + extra + QStringList{url});
            // The exit code alone would not do: without --fail, curl also returns 0 for an HTTP
            // error page. The comparison works both ways, so a refused try that gets the metrics
            // fails the test as well.
            EXPECT_EQ(r.code == 0 && has(r.out, "mirvale_build_info"), served)
                << config.toStdString() << extra.join(' ').toStdString() << "\n"
                << r.out;
        }
        // Plain HTTP on a TLS port is no way in.
        EXPECT_FALSE(has(serve.get("/metrics").second, "mirvale_build_info"));
        // Refused handshakes and the plain request before this must not have harmed the server: it
        // still stops with code 0.
        EXPECT_EQ(serve.stop().code, 0);
    }
}

TEST_F(CliServePosix, SigtermDuringAProbeEndsItCleanly) {
    // Set on the endpoint's thread and read on the test's, hence atomic.
    std::atomic<bool> asked{false};
    // The device holds back its answer to status for 800 ms. The signal and the late probe about
    // 200 ms after it both fall into that gap, which leaves some 600 ms before the first probe can
    // go on.
    Endpoint slow{[&](Peer &c) {
        c.say("-> ");
        if (c.hearLine("status\r\n")) {
            asked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            c.say(hdxStatus(true, true) + "-> ");
        }
        if (c.hearLine("callinfo all\r\n"))
            c.say(kNotInCall + "-> ");
    }};
    routes = {{"192.0.2.1", slow.port}};
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    auto running =
        std::async(std::launch::async, [&] { return serve.get("/probe?target=1&module=health"); });
    // Waits up to 2 s (200 times 10 ms) until the probe has reached the device. A signal sent
    // earlier could arrive before any probe was running.
    for (int i = 0; i < 200 && !asked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asked);
    // raise signals the test's own process, so the exporter that reacts to it runs inside this
    // process and not as a child.
    std::raise(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No new probe starts; the one running ends with its answer.
    const auto late = serve.get("/probe?target=1&module=health");
    // The port still answers during the stop, so a scraper gets a clear 503 and not a refused
    // connection.
    EXPECT_EQ(late.first, 503) << late.second;
    const auto answer = running.get();
    EXPECT_EQ(answer.first, 200);
    EXPECT_TRUE(has(answer.second, "probe_success 1\n")) << answer.second;
    const auto &r = serve.stop();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.err, "msg=stopping probes_running=1")) << r.err;
    EXPECT_TRUE(has(r.err, "msg=stopped")) << r.err;
    // One connection in all: the late probe was turned away before it touched the device.
    EXPECT_EQ(slow.connections(), 1);
}

TEST_F(CliServePosix, EveryModulesOutputPassesPromtool) {
    if (QStandardPaths::findExecutable("promtool").isEmpty())
        GTEST_SKIP() << "needs promtool (Debian's prometheus package; tools/deps installs it)";
    echotest::CountingEcho echo;
    echotest::UseEcho use(&echo);
    // The device answers each command from a fixed table. Each reply ends in the prompt "-> ", as
    // the greeting does, so the prober can tell where an answer stops.
    Endpoint hdx{[](Peer &c) {
        testendpoint::serve(
            c,
            {"-> ",
             {{"status", hdxStatus(true, false) + "-> "},
              {"callinfo all",
               callInfo({"43:Hall:192.0.2.77:384:connected:notmuted:outgoing:videocall"}) + "-> "},
              {"whoami", kHdxWhoami + "-> "},
              {"advnetstats",
               "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\ntvru:320 K rvru:310 K "
               "tvfr:29\r\ntvpl:3 rvpl:12 tvj:4 ms\r\ntapl:0 rapl:2 taj:2 ms\r\n-> "}},
             false,
             true});
    }};
    // The second device leads to a closed port, so the output of a failed probe goes through the
    // linter too.
    routes = {{"192.0.2.1", hdx.port}, {"192.0.2.2", testcli::closedPort()}};
    // The quote and the backslash in the first name must be escaped in a label value of the
    // Prometheus text format. Printed raw, they would break the line and promtool would reject it.
    ListFolder folder(testcli::fleet(
        {device("Hall \"A\"\\", "192.0.2.1", "1"), device("Gone", "192.0.2.2", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    for (const char *path : {"/metrics", "/probe?target=1&module=reach",
                             "/probe?target=1&module=info", "/probe?target=1&module=health",
                             "/probe?target=1&module=call", "/probe?target=2&module=health"}) {
        const auto got = serve.get(path);
        // This holds for the unreachable device as well: a failed probe is reported in the metrics
        // and not by the HTTP status.
        ASSERT_EQ(got.first, 200) << path;
        const Ran lint =
            runTool("promtool", {"check", "metrics"}, QByteArray::fromStdString(got.second));
        EXPECT_EQ(lint.code, 0) << path << "\n" << got.second << lint.out;
        // Stricter than the exit code: a message that promtool prints while still returning 0
        // fails here.
        EXPECT_EQ(lint.out, "") << path;
    }
}

// Threads of the process `pid` now.
long tasks(pid_t pid) {
    // Linux lists one entry per thread under /proc/<pid>/task. The error code overloads keep a
    // process that ends during the walk from throwing; the count is then what was seen so far, or
    // 0 if the folder could not be opened.
    std::error_code e;
    long n = 0;
    for (std::filesystem::directory_iterator i("/proc/" + std::to_string(pid) + "/task", e), end;
         !e && i != end; i.increment(e))
        ++n;
    return n;
}

// Every probe of a name whose resolver never answers used to leave its lookup
// thread behind for the resolver's whole time-out (400 probes: 276 threads);
// under a task limit the next connection ended the process. The lookups of
// one name are one, and lookup threads are few, however many probes come.
TEST(CliServeNamespace, ProbesOfANameThatNeverResolvesHoldFewThreads) {
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    std::ofstream(path("resolv.conf")) << "nameserver 10.9.255.53\n";
    // The second device is given by address and needs no lookup, which makes it the baseline for
    // the first one, whose name has to be resolved.
    ListFolder folder(testcli::fleet(
        {device("Hall", "hall.slow-dns.test", "1"), device("Quiet", "10.9.0.1", "1")}));
    constexpr int kWave = 100, kWaves = 4, kPort = 10481;
    long before = 0, after = 0;
    std::vector<spawned::Reply> named;
    // Reasons to skip are carried out of the callback in a string, because GTEST_SKIP inside the
    // lambda would leave only the lambda and the checks below would still run.
    std::string skip, log;
    bool stillRunning = false;
    const std::string why = netns::inOwnNetns([&] {
        if (!netns::silentRange()) {
            skip = "could not make 10.9.0.0/16 silent";
            return;
        }
        // The resolver's address lies on the silent route: every lookup waits
        // its whole time-out.
        spawned::Process serve({"/usr/bin/unshare", "-m", "sh", "-c",
                                "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                path("resolv.conf"), MIRVALECTL_BIN, "serve", "--listen",
                                "127.0.0.1:" + std::to_string(kPort), "--file", folder.path()},
                               path("serve.log"), {"XDG_CONFIG_HOME=" + dir.path().toStdString()});
        if (!spawned::listening(kPort)) {
            skip = "serve did not start under unshare -m: " + serve.log();
            return;
        }
        // Sends kWave requests at once and returns when all are answered. Every future is created
        // before the first is waited for; waiting inside the first loop would send them one after
        // another.
        const auto wave = [&](const std::string &target) {
            std::vector<std::future<spawned::Reply>> replies;
            for (int i = 0; i < kWave; ++i)
                replies.push_back(std::async(std::launch::async, [&] {
                    return spawned::get(kPort, target,
                                        "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
                }));
            std::vector<spawned::Reply> got;
            for (auto &r : replies)
                got.push_back(r.get());
            return got;
        };
        // As many connections at once as below, none looking a name up: the
        // threads the HTTP front keeps for them.
        wave("/probe?target=2&module=reach");
        // Taken after the warm-up wave, so the threads kept for 100 connections are already in
        // this figure and the later difference shows what the lookups added.
        before = tasks(serve.pid());
        // Four waves of 100 make 400 probes of the same name. Each wave starts only when the one
        // before has been answered, so threads left behind by earlier probes would pile up in the
        // count.
        for (int k = 0; k < kWaves; ++k)
            for (spawned::Reply &r : wave("/probe?target=1&module=reach"))
                named.push_back(std::move(r));
        after = tasks(serve.pid());
        stillRunning = serve.running();
        log = serve.log();
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_TRUE(stillRunning);
    ASSERT_EQ(named.size(), std::size_t(kWave * kWaves));
    int failedProbes = 0;
    // Each comparison adds 1 or 0. A probe counts only if it was answered 200 and reported its own
    // failure, so a dropped connection or an error status leaves the sum short of 400.
    for (const spawned::Reply &r : named)
        failedProbes += r.status == 200 && has(r.body, "probe_success 0\n");
    EXPECT_EQ(failedProbes, kWave * kWaves);
    // Shows that the probes failed on the lookup itself and not for some other reason, which would
    // make the thread count meaningless.
    EXPECT_TRUE(has(log, "did not resolve within 1000 ms")) << log;
    // The bound does not grow with the number of probes: one thread left behind by each would add
    // up to 400.
    EXPECT_LE(after - before, long(platform::lookups::kThreads))
        << before << " threads before the probes of the name, " << after << " after";
}

// Under a task limit (systemd's TasksMax, prlimit --nproc) a connection whose
// thread could not start threw std::system_error and ended the process. Now
// it is answered 503; a probe whose lookup thread cannot start fails alone.
TEST(CliServeNamespace, UnderATaskLimitConnectionsBeyondItAre503AndServeGoesOn) {
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    std::ofstream(path("resolv.conf")) << "nameserver 10.9.255.53\n";
    ListFolder folder(testcli::fleet({device("Hall", "hall.slow-dns.test", "1")}));
    // Served as nobody: the limit does not hold for root.
    for (const QString &d : {dir.path(), folder.dir()})
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                     QFileDevice::WriteOther | QFileDevice::ExeOther);
    QFile::setPermissions(folder.qpath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther);
    constexpr int kWave = 100, kPort = 10482;
    std::map<int, int> statuses;
    std::string skip, log;
    bool stillRunning = false;
    int metricsStatus = 0;
    const std::string why = netns::inOwnNetns([&] {
        if (!netns::silentRange()) {
            skip = "could not make 10.9.0.0/16 silent";
            return;
        }
        // The order of the wrappers matters. Mounting needs root, so it comes first; prlimit then
        // sets the limit, which later programs inherit; setpriv gives up root last, just before
        // the exporter starts. Threads count towards --nproc, so 100 connections at once cannot
        // each have one under a limit of 40.
        spawned::Process serve({"/usr/bin/unshare", "-m", "sh", "-c",
                                "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                path("resolv.conf"), "/usr/bin/prlimit", "--nproc=40",
                                "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", MIRVALECTL_BIN, "serve", "--listen",
                                "127.0.0.1:" + std::to_string(kPort), "--file", folder.path()},
                               path("serve.log"), {"XDG_CONFIG_HOME=" + dir.path().toStdString()});
        if (!spawned::listening(kPort)) {
            skip = "serve did not start as nobody under a task limit: " + serve.log();
            return;
        }
        // The second wave meets a server that has already been at its limit once, and it must be
        // answered just as fully.
        for (int k = 0; k < 2; ++k) {
            std::vector<std::future<spawned::Reply>> replies;
            for (int i = 0; i < kWave; ++i)
                replies.push_back(std::async(std::launch::async, [&] {
                    return spawned::get(kPort, "/probe?target=1&module=reach",
                                        "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
                }));
            for (auto &r : replies) {
                const spawned::Reply got = r.get();
                // A 200 without a failed probe in it is counted under -200. It is then missing
                // from the sum below, so an answer that wrongly claims success fails the test.
                ++statuses[got.status == 200 && !has(got.body, "probe_success 0\n") ? -200
                                                                                    : got.status];
            }
        }
        // Asked after both waves: the exporter must have threads to serve with again once the load
        // is gone.
        metricsStatus = spawned::get(kPort, "/metrics").status;
        stillRunning = serve.running();
        log = serve.log();
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_TRUE(stillRunning) << log;
    EXPECT_EQ(metricsStatus, 200);
    // Each answered: a failed probe, or 503 where no thread was to be had.
    EXPECT_EQ(statuses[200] + statuses[503], 2 * kWave) << log;
    // Guards the test itself: if no connection was ever refused, the checks above would say
    // nothing about the limit.
    EXPECT_GT(statuses[503], 0) << "the task limit was never reached";
}

} // namespace

namespace {

// Asks every 50 ms, by default for about 10 s of sleeping; time spent in done() comes on top. The
// last call after the loop catches a condition that came true during the final sleep, and with ms
// at 0 it is the only one.
bool waitUntil(const std::function<bool()> &done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A client that sends a request's headers a byte at a time, never ending
// them, until the exporter closes its connection.
class Trickle {
  public:
    // Connects to the loopback port and leaves the sending to a thread. If the connection failed,
    // connected stays false for the test to check, and the thread ends at its first send.
    explicit Trickle(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        m_thread = std::thread([this] {
            // There is no blank line at the end, so the headers stay unfinished. At 200 ms a byte
            // the 1000 letters alone take 200 s, longer than any time-out in the test that uses
            // this.
            const std::string bytes =
                "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(1000, 'a');
            for (char c : bytes) {
                // MSG_NOSIGNAL turns a closed connection into a failed send. Without it the
                // SIGPIPE would by default end the whole test process.
                if (m_done || ::send(m_fd, &c, 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~Trickle() {
        // The flag is read before each byte, so the join waits for about one 200 ms pause at most.
        // The descriptor is closed only after the join, so the thread cannot send on a number that
        // has been given to something else.
        m_done = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool connected = false;

  private:
    int m_fd = -1;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

// A stop is bounded by --timeout whatever the scrapes asked for, a second
// signal ends it at once, and a client holding its headers does not hold it.
TEST_F(CliServePosix, AStopIsBoundedAndASecondSignalEndsItAtOnce) {
    // Takes the connection and says nothing, so a probe of it runs until its own time limit or
    // until the exporter gives up.
    Endpoint silent{[](Peer &c) { c.hearClose(60000); }};
    routes = {{"192.0.2.1", silent.port}};
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    // The time limits follow from the fields. With --timeout 2 and one signal the exporter must be
    // gone within 3 s. With --timeout 30 the 1.5 s can only be met if the second signal, sent
    // after 300 ms, cuts the wait short.
    struct Case {
        const char *what;
        const char *timeout;
        int second; // 0: none
        int mostMs; // from the first signal to the end
    } cases[] = {
        {"one SIGTERM", "2", 0, 3000},
        {"SIGTERM, then SIGTERM", "30", SIGTERM, 1500},
        {"SIGTERM, then SIGINT", "30", SIGINT, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The endpoint is shared by all the cases, so each waits for one connection more than it
        // found.
        const int before = silent.connections();
        // With a header time-out of 60 s the slow client is not dropped for its slowness while the
        // case runs; the stop itself has to get past it.
        ServeRun serve(
            {"--file", folder.qpath(), "--timeout", c.timeout, "--header-timeout", "60"});
        ASSERT_TRUE(serve.listening());
        auto running = std::async(std::launch::async, [&] {
            return serve.get("/probe?target=1&module=health",
                             {{"X-Prometheus-Scrape-Timeout-Seconds", "3600"}});
        });
        Trickle slow(serve.port());
        ASSERT_TRUE(slow.connected);
        // The signal may go out only once the probe is at the device, or there would be nothing
        // running for the stop to wait for.
        ASSERT_TRUE(waitUntil([&] { return silent.connections() == before + 1; }));
        QElapsedTimer took;
        took.start();
        std::raise(SIGTERM);
        if (c.second) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::raise(c.second);
        }
        const auto &r = serve.ended(); // by the signals alone
        EXPECT_LT(took.elapsed(), c.mostMs) << r.err;
        // For the single signal this shows that the running probe was given its time and was not
        // cut off at once.
        EXPECT_GT(took.elapsed(), c.second ? 250 : 1000) << r.err;
        // Each case has its own key because gtest keeps only the last value recorded under a name.
        RecordProperty(c.second ? (c.second == SIGINT ? "stop_then_sigint_ms" : "stop_twice_ms")
                                : "stop_ms",
                       int(took.elapsed()));
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(has(r.err, "msg=stopped")) << r.err;
        const auto answer = running.get();
        // Both ends are accepted: a stop at once may take the connection away before an answer,
        // while a stop that waits lets the probe report its failure.
        EXPECT_TRUE(answer.first == -1 || has(answer.second, "probe_success 0\n")) << answer.second;
    }
}

// SIGHUP reads the list and the web configuration again and lets held-back
// devices be tried again; it does not end the exporter.
TEST_F(CliServePosix, SighupReadsTheSettingsAgainAndEndsNothing) {
    // Asks for the password again after each line it is sent, up to three times, so a login with
    // the stored password never succeeds. The number of connections then tells how often the
    // exporter really tried.
    Endpoint guarded{[](Peer &c) {
        c.say(kHdxOptions + "Polycom Command Shell\r\r\nPassword: ");
        for (int i = 0; i < 3 && c.hearLine("\r\n"); ++i)
            c.say("\r\r\nPassword: ");
    }};
    routes = {{"192.0.2.1", guarded.port}};
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1", stored("wrong"))}));
    const QString web = folder.dir() + "/web.yml";
    // The file is closed when the lambda returns, so the text is complete before SIGHUP makes the
    // exporter read it.
    auto writeWeb = [&](const char *text) {
        QFile f(web);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // htpasswd -nbBC 4 prom 's3cret pass', then htpasswd -nbBC 4 prom other
    writeWeb("basic_auth_users:\n"
             "  prom: $2y$04$N4OIHs0vaAu6BLJ57Yny1OB1jRvuFa3.3iI3UKUhConUYw8OwwQJq\n");
    ServeRun serve({"--file", folder.qpath(), "--web-config", web});
    ASSERT_TRUE(serve.listening());
    const httplib::Headers first{
        {"Authorization", "Basic " + httplib::detail::base64_encode("prom:s3cret pass")}};
    const httplib::Headers second{
        {"Authorization", "Basic " + httplib::detail::base64_encode("prom:other")}};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(
            has(serve.get("/probe?target=1&module=health", first).second, "probe_success 0\n"));
    // Two failed probes but one connection: after the first refused login the device is held back,
    // and the second probe is answered without contacting it.
    EXPECT_EQ(guarded.connections(), 1);

    writeWeb("basic_auth_users:\n"
             "  prom: $2y$04$RcexAc16YIUHK1kFwNikLeRZlamyfl4CUdg9.6iAJjZ8alrf5ONmq\n");
    std::raise(SIGHUP);
    // The settings are read some time after the signal, so the test asks until the new user is let
    // in.
    ASSERT_TRUE(waitUntil([&] { return serve.get("/metrics", second).first == 200; }))
        << "the new user";
    // The new user list replaces the old one and is not added to it.
    EXPECT_EQ(serve.get("/metrics", first).first, 401);
    EXPECT_TRUE(has(serve.get("/metrics", second).second, "mirvale_devices_held_back 0\n"));
    serve.get("/probe?target=1&module=health", second);
    serve.get("/probe?target=1&module=info", second);
    // The reload allowed one new attempt. It failed again, so the info probe that followed found
    // the device held back and opened no third connection.
    EXPECT_EQ(guarded.connections(), 2) << "tried once again";

    // A configuration that cannot be used leaves the one in use.
    writeWeb("basic_auth_users:\n  prom: plain-text\n");
    std::raise(SIGHUP);
    // A rejected file changes nothing that could be polled for, so the test waits a fixed time for
    // the exporter to have read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(serve.get("/metrics", second).first, 200);
    // Together with the line above: the bad file neither locked out the current user nor switched
    // the password check off.
    EXPECT_EQ(serve.get("/metrics").first, 401);
    const auto &r = serve.stop();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.err, "level=error msg=\"cannot use the web configuration; the one in use "
                           "stays\""))
        << r.err;
    EXPECT_TRUE(has(r.err, "msg=\"list read again\"")) << r.err;
}
