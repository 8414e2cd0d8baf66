// The exporter's HTTP front as a hostile client meets it, byte for byte over
// a loopback socket: bodies and methods it does not serve, pipelined and
// smuggled requests; and what a wrong password costs basic authentication.
#define CPPHTTPLIB_USE_POLL
#include "exporter/WebConfig.h"
#include "support/Cli.h"
#include "support/Serve.h"
#include "support/Sockets.h"
#include "support/TelnetFixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/Socket.h"
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

using testcli::device;
using testcli::ListFolder;
using testcli::ServeRun;

namespace {

testsock::Fd connectLoopback(int port) {
#ifdef _WIN32
    if (!platform::net::ready())
        return testsock::kNone;
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET)
        return testsock::kNone;
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return testsock::kNone;
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        testsock::closeFd(testsock::Fd(fd));
        return testsock::kNone;
    }
    return testsock::Fd(fd);
}

// One connection to the exporter, in raw bytes.
class Wire {
  public:
    explicit Wire(int port) : m_fd(connectLoopback(port)) {}
    ~Wire() {
        if (m_fd != testsock::kNone)
            testsock::closeFd(m_fd);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;
    bool connected() const { return m_fd != testsock::kNone; }

    bool send(std::string_view bytes) {
        const std::atomic<bool> never{false};
        return testsock::sendAll(m_fd, bytes, never);
    }
    // `size` bytes of `piece` again and again, what comes back read meanwhile;
    // stops early when the exporter closes.
    void flood(const std::string &piece, std::size_t size) {
        std::size_t sent = 0, at = 0;
        while (sent < size && !m_closed) {
            if (testsock::readable(m_fd, 0)) {
                take();
                continue;
            }
            const std::size_t n = std::min(piece.size() - at, size - sent);
            const long w = testsock::sendSome(m_fd, piece.data() + at, n, false);
            if (w < 0)
                break;
            if (w == 0) {
                if (testsock::readable(m_fd, 50))
                    take();
                continue;
            }
            sent += std::size_t(w);
            at = (at + std::size_t(w)) % piece.size();
        }
    }
    // What came until the exporter closed, or `wait` passed.
    const std::string &rest(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!m_closed && std::chrono::steady_clock::now() < until)
            if (testsock::readable(m_fd, 50))
                take();
        return m_got;
    }
    bool closed() const { return m_closed; }

  private:
    void take() {
        char buffer[16384];
        const long n = testsock::receive(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            m_closed = true;
        else
            m_got.append(buffer, std::size_t(n));
    }

    testsock::Fd m_fd;
    std::string m_got;
    bool m_closed = false;
};

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string &lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The answers one after another in `bytes`, each body as long as its
// Content-Length says (none for HEAD); anything after the last whole one is dropped.
std::vector<Answer> answers(const std::string &bytes, bool head = false) {
    std::vector<Answer> all;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0)
            break;
        Answer a;
        a.status = std::atoi(bytes.c_str() + at + 9);
        std::size_t line = bytes.find("\r\n", at) + 2;
        while (line < end + 2) {
            const std::size_t next = bytes.find("\r\n", line);
            const std::size_t colon = bytes.find(':', line);
            if (colon < next) {
                std::string name = bytes.substr(line, colon - line);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return char(std::tolower(c)); });
                a.headers[name] = bytes.substr(colon + 2, next - colon - 2);
            }
            line = next + 2;
        }
        const std::size_t length =
            head ? 0 : std::size_t(std::atol(a.header("content-length").c_str()));
        if (end + 4 + length > bytes.size())
            break;
        a.body = bytes.substr(end + 4, length);
        at = end + 4 + length;
        all.push_back(std::move(a));
    }
    return all;
}

#ifdef __linux__
long statusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field))
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}
// The peak resident set starts again from the present one.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}
#endif

class ServeHttp : public ::testing::Test, protected testcli::SettingsFolder {
  protected:
    ServeHttp() : SettingsFolder(0x31, 5) { writeTable(); }
    ListFolder folder{testcli::fleet({device("Hall", "192.0.2.1", "1")})};
};

TEST_F(ServeHttp, RequestsWithABodyOrAMethodNotServedAreRefusedBeforeTheBodyIsRead) {
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    ASSERT_EQ(serve.get("/metrics").first, 200); // the first connection's thread is made

    const std::size_t big = std::size_t(64) << 20;
    const std::string raw(65536, 'x');
    const std::string chunk = "10000\r\n" + raw + "\r\n";
    struct Case {
        std::string head;
        const std::string *body; // sent `big` bytes of it again and again; null: none
        int status;
    };
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    const Case cases[] = {
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", &chunk, 405},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n", &raw, 405},
        {get + "Transfer-Encoding: chunked\r\n\r\n", &chunk, 400},
        {get + "Content-Length: " + std::to_string(big) + "\r\n\r\n", &raw, 400},
        {get + "Transfer-Encoding: gzip, chunked\r\n\r\n", nullptr, 400},
        {"HEAD /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", nullptr, 400},
        {get + "Content-Length: 0\r\nContent-Length: 7\r\n\r\n", nullptr, 400},
        {get + "Content-Length: +0\r\n\r\n", nullptr, 400},
        {"PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", nullptr, 405},
        {"PATCH /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", nullptr, 405},
        {"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", nullptr, 405},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", nullptr, 405},
        {"OPTIONS /metrics HTTP/1.1\r\nHost: x\r\n\r\n", nullptr, 405},
        {"CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n", nullptr, 405},
        {"TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", nullptr, 405},
        {"PROPFIND / HTTP/1.1\r\nHost: x\r\n\r\n", nullptr, 405},
        {"get /metrics HTTP/1.1\r\nHost: x\r\n\r\n", nullptr, 405},
    };
    for (const Case &c : cases) {
        std::string name = c.head.substr(0, c.head.find("\r\n\r\n"));
        for (std::size_t at; (at = name.find("\r\n")) != std::string::npos;)
            name.replace(at, 2, " | ");
        Wire w(serve.port());
        ASSERT_TRUE(w.connected());
#ifdef __linux__
        const bool measured = c.body && resetPeak();
        const long before = statusKiB("VmRSS:");
#endif
        w.send(c.head);
        if (c.body)
            w.flood(*c.body, big);
        const auto got = answers(w.rest(), c.head.starts_with("HEAD"));
        EXPECT_TRUE(w.closed()) << name;
        ASSERT_EQ(got.size(), 1u) << name << "\n" << w.rest(std::chrono::milliseconds(0));
        EXPECT_EQ(got[0].status, c.status) << name;
        EXPECT_EQ(got[0].header("connection"), "close") << name;
        if (c.status == 405) {
            EXPECT_EQ(got[0].header("allow"), "GET, HEAD") << name;
        }
#ifdef __linux__
        if (measured) {
            const long grown = statusKiB("VmHWM:") - before;
            std::printf("[ resident ] %s: +%ld KiB for a 64 MiB body\n", name.c_str(), grown);
            EXPECT_LT(grown, 1024) << name;
        }
#endif
    }
    // Refused or not, the exporter serves the next client as before.
    EXPECT_EQ(serve.get("/metrics").first, 200);
    Wire w(serve.port());
    w.send(get + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    const auto got = answers(w.rest());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 200) << "no body is no body";
    // A request line the library cannot read: its 400, then the close, not
    // the headers taken for further requests.
    for (const char *bad :
         {"GET /metrics\r\nHost: x\r\n\r\n", "GET /metrics HTTP/9.9\r\nHost: x\r\n\r\n"}) {
        Wire w(serve.port());
        w.send(bad);
        const auto got = answers(w.rest());
        EXPECT_TRUE(w.closed()) << bad;
        ASSERT_EQ(got.size(), 1u) << bad;
        EXPECT_EQ(got[0].status, 400) << bad;
    }
}

// Refused before the password is looked at (no bcrypt for what is never
// served), with the headers the web configuration sets on every answer.
TEST_F(ServeHttp, RefusalsCarryTheConfiguredHeaders) {
    const QString config = folder.dir() + "/web.yml";
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("basic_auth_users:\n"
                "  prom: $2y$04$N4OIHs0vaAu6BLJ57Yny1OB1jRvuFa3.3iI3UKUhConUYw8OwwQJq\n"
                "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
    }
    ServeRun serve({"--file", folder.qpath(), "--web-config", config});
    ASSERT_TRUE(serve.listening()) << serve.ended().err;
    for (const char *request : {"POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
                                "GET /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"}) {
        Wire w(serve.port());
        w.send(request);
        const auto got = answers(w.rest());
        ASSERT_EQ(got.size(), 1u) << request;
        EXPECT_NE(got[0].status, 401) << request;
        EXPECT_EQ(got[0].header("x-frame-options"), "deny") << request;
    }
}

TEST_F(ServeHttp, PipelinedRequestsAreAllAnsweredAndNoneHiddenInABody) {
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string sd = "GET /sd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

    // Two and three requests in one write: every one answered, in order.
    for (int n : {2, 3}) {
        Wire w(serve.port());
        std::string all;
        for (int i = 1; i < n; ++i)
            all += get;
        w.send(all + sd);
        const auto got = answers(w.rest());
        EXPECT_TRUE(w.closed());
        ASSERT_EQ(got.size(), std::size_t(n)) << n << " in one write";
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(got[std::size_t(i)].status, 200);
        EXPECT_TRUE(got.back().body.starts_with("[")) << "the last is /sd's: " << got.back().body;
    }

    // A second request behind the first's in two writes, the rest of the
    // first's read ahead with it: answered as well.
    {
        Wire w(serve.port());
        w.send(get + sd.substr(0, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w.send(sd.substr(10));
        EXPECT_EQ(answers(w.rest()).size(), 2u);
    }

    // A request in a GET's body at byte 4096 is never answered: the GET with
    // a body is refused and the connection closed.
    {
        std::string body(4096, 'a');
        body += "GET /probe?target=1&module=info HTTP/1.1\r\nHost: x\r\n\r\n";
        Wire w(serve.port());
        w.send("GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto got = answers(w.rest());
        EXPECT_TRUE(w.closed());
        ASSERT_EQ(got.size(), 1u) << w.rest(std::chrono::milliseconds(0));
        EXPECT_EQ(got[0].status, 400);
    }
}

// Hashes at cost 4, 6 and 8 (the lowest and two more), made with libxcrypt.
const std::string kCost4 =
    "$2b$04$29d8.s83P0nkIiZHPPlS5.EFersMJvZorfDm.xMb4Q1T4OLBUmGlG"; // right one
const std::string kCost6 = "$2b$06$iZ/jZqAh9a9mUJyQphvg1OaZF7KHwmz5fDA52HB3M.3E4O1V4OXm6"; // other
const std::string kCost8 =
    "$2b$08$Cc1WRRgnHJTt7xYx8nizFu9ePfM1IFG5YSF1E4aG.sDXGSn6swOGa"; // slow pass

std::string basic(const std::string &pair) {
    return "Basic " + httplib::detail::base64_encode(pair);
}

TEST(BasicAuthBcrypt, AnUnknownNameCostsAsMuchAsTheDearestUser) {
    // The dearest user neither first nor last by name.
    exporter::web::BasicAuth auth({{"alice", kCost4}, {"mallory", kCost8}, {"zed", kCost6}});
    EXPECT_EQ(auth.decoyCost(), 8);
    EXPECT_FALSE(auth.check(basic("nobody:right one")));
    EXPECT_EQ(auth.bcryptRuns(), 1) << "an unknown name still pays a bcrypt";
    EXPECT_TRUE(auth.check(basic("alice:right one")));
    EXPECT_FALSE(auth.check(basic("alice:slow pass")));
    EXPECT_TRUE(auth.check(basic("mallory:slow pass")));
}

TEST(BasicAuthBcrypt, EachPairPaysOneBcryptWhetherRightOrWrong) {
    exporter::web::BasicAuth auth({{"alice", kCost4}, {"zed", kCost6}});
    struct Step {
        std::string pair;
        bool ok;
        int runs; // bcrypt runs so far
    };
    const Step steps[] = {
        {"alice:right one", true, 1}, {"alice:right one", true, 1}, {"alice:wrong", false, 2},
        {"alice:wrong", false, 2},    {"alice:wrong", false, 2},    {"nobody:x", false, 3},
        {"nobody:x", false, 3},       {"zed:wrong", false, 4},      {"alice:Wrong", false, 5},
        {"zed:other", true, 6},       {"alice:right one", true, 6},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(auth.check(basic(s.pair)), s.ok) << s.pair;
        EXPECT_EQ(auth.bcryptRuns(), s.runs) << s.pair;
    }
    // Wrong pairs past the bound are forgotten, never a right one.
    exporter::web::BasicAuth one({{"alice", kCost4}});
    EXPECT_TRUE(one.check(basic("alice:right one")));
    for (int i = 0; i < 1100; ++i)
        one.check(basic("alice:" + std::to_string(i)));
    const int runs = one.bcryptRuns();
    EXPECT_TRUE(one.check(basic("alice:right one")));
    EXPECT_EQ(one.bcryptRuns(), runs) << "the right pair is still remembered";
}

TEST(BasicAuthBcrypt, OneBcryptAtATime) {
    exporter::web::BasicAuth auth({{"mallory", kCost8}});
    std::vector<std::thread> threads;
    std::atomic<int> passed{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2; ++i)
                passed += auth.check(basic("mallory:" + std::to_string(t * 10 + i)));
            passed += auth.check(basic("mallory:slow pass"));
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(passed, 8);
    EXPECT_EQ(auth.bcryptMostAtOnce(), 1);
    EXPECT_EQ(auth.bcryptRuns(), 17) << "16 wrong pairs and the right one once";
}

// A few lines of aliases that name one another make a million values, and a
// device has no end: both refused at once with the reason.
TEST(WebConfigReader, WhatWouldNeverEndIsRefused) {
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 5; ++level) {
        const std::string prev = "*a" + std::to_string(level - 1);
        bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + prev;
        for (int i = 1; i < 10; ++i)
            bomb += ", " + prev;
        bomb += "]\n";
    }
    std::string error;
    EXPECT_FALSE(exporter::web::parse(bomb, "web.yml", error));
    EXPECT_NE(error.find("too many values"), std::string::npos) << error;
#ifndef _WIN32
    EXPECT_FALSE(exporter::web::read("/dev/zero", error));
    EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos) << error;
#endif
}

} // namespace
