// The console dialog against endpoints that misbehave: floods, garbage, endless
// negotiation, resets, silence and sudden stops. Each endpoint runs on its own
// thread with blocking sockets on loopback, so it can flood or stall without
// the dialog's event loop helping it.
#include "console/ConsoleMode.h"
#include "console/Scramble.h"
#include "console/TelnetCodec.h"
#include "console/TelnetLink.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "support/Fakes.h"
#include "support/Sockets.h"
#include "support/Wait.h"
#include "ui/MsgForm.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define MIRVALE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRVALE_ASAN 1
#endif
#endif

using platform::w1251;

namespace {

template <class Pred> bool waitFor(Pred done, int ms = 20000) {
    return testwait::waitFor(done, ms);
}
using testwait::bytes;
using testwait::spin;

using testsock::Fd;

// One connection's worth of scripted endpoint on 127.0.0.1, on its own thread.
class Endpoint {
  public:
    using Script = std::function<void(Endpoint &, Fd fd)>;

    explicit Endpoint(Script script) {
        int chosen = 0;
        m_listen = testsock::listenLoopback(chosen);
        if (m_listen == testsock::kNone)
            return;
        port = quint16(chosen);
        m_thread = std::thread([this, script] {
            const Fd fd = acceptOne();
            if (fd == testsock::kNone)
                return;
            m_conn = fd;
            script(*this, fd);
            if (!m_closedByScript)
                testsock::closeFd(fd);
            finished = true;
        });
    }
    ~Endpoint() {
        stopping = true;
        if (const Fd fd = m_conn; fd != testsock::kNone && !m_closedByScript)
            testsock::shutdownBoth(fd);
        if (m_thread.joinable())
            m_thread.join();
        stopListening();
    }

    // Blocking write of everything; false once the peer is gone or the test ends.
    bool sendAll(Fd fd, std::string_view b) { return testsock::sendAll(fd, b, stopping); }
    // Reads until `done` holds for what was read, the peer closes or time runs out.
    bool readUntil(Fd fd, const std::function<bool(const std::string &)> &done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        char buf[65536];
        while (!done(heard) && !stopping && t.elapsed() < ms) {
            if (!testsock::readable(fd, 50))
                continue;
            const long n = testsock::receive(fd, buf, sizeof buf);
            if (n <= 0)
                return done(heard);
            heard.append(buf, std::size_t(n));
        }
        return done(heard);
    }
    // Closes with a reset instead of the orderly close.
    void reset(Fd fd) {
        testsock::closeWithReset(fd);
        m_closedByScript = true;
    }
    void closeNow(Fd fd) {
        testsock::closeFd(fd);
        m_closedByScript = true;
    }
    void stopListening() {
        if (m_listen != testsock::kNone)
            testsock::closeFd(std::exchange(m_listen, testsock::kNone));
    }
    // Waits, on the endpoint's thread, for the test to say go.
    bool await(const std::atomic<bool> &flag) {
        while (!flag && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return flag;
    }

    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::string heard; // read on the endpoint's thread; by the test after `finished`

  private:
    Fd acceptOne() {
        while (!stopping) {
            const Fd fd = testsock::acceptWithin(m_listen, 50);
            if (fd != testsock::kNone)
                return fd;
        }
        return testsock::kNone;
    }

    Fd m_listen = testsock::kNone;
    std::atomic<Fd> m_conn{testsock::kNone};
    std::atomic<bool> m_closedByScript{false};
    std::thread m_thread;
};

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 64; ++i)
            ScrambleTable[std::size_t(i)] = std::uint8_t(0x33 + 5 * i);
        form = std::make_unique<TForm1>((dir.path() + "/codec.dat").toStdString());
        dlg = std::make_unique<TSndTxtForm>(form.get());
        SndTxtForm = dlg.get();
        // Whatever the dialog dials, it reaches the test's endpoint.
        dlg->BeforeConnect = [this] {
            dlg->TnEmulVT1->HostName = "127.0.0.1";
            dlg->TnEmulVT1->Port = std::to_string(port);
        };
        // Watch what the dialog's handler receives, then let it run.
        auto handler = dlg->TnEmulVT1->OnDataAvailable;
        dlg->TnEmulVT1->OnDataAvailable = [this, handler](const char *b, int len) {
            ++chunks;
            total += len;
            largest = std::max(largest, len);
            lastChunk.assign(b, std::size_t(len));
            if (handler)
                handler(b, len);
        };
    }
    void TearDown() override {
        if (dlg->isVisible())
            dlg->done(0);
        dlg.reset();
        form.reset();
    }

    void open(int mode, const Endpoint &ep, const std::string &code = "1",
              const std::string &password = "") {
        port = ep.port;
        for (const std::string &s : {std::string("Hall"), std::string("192.0.2.10"), code,
                                     std::string(), password, std::string()})
            form->DeviceList.append(s);
        form->RebuildGrid();
        ConsoleMode = mode;
        dlg->show();
    }
    bool connected() {
        return waitFor([&] { return dlg->Connected(); });
    }
    // Turns the event loop until `done`, noting how far resident memory grew.
    template <class Pred> bool waitWatchingMemory(Pred done, int ms, long &growthKb) {
        const long before = platform::residentKb();
        long peak = before;
        const bool ok = waitFor(
            [&] {
                peak = std::max(peak, platform::residentKb());
                return done();
            },
            ms);
        growthKb = peak - before;
        return ok;
    }
    bool closed() {
        return waitFor([&] { return !dlg->Connected() && fake.sound.count > 0; });
    }
    QString screen() const { return dlg->TnEmulVT1->screenText(); }
    const std::vector<std::string> &messages() { return fake.messageBox.shown; }
    // A command while the link is down: the dialog's own message, nothing else.
    void expectNotConnectedMessage() {
        fake.messageBox.shown.clear();
        dlg->Button1Click();
        EXPECT_EQ(messages(), std::vector<std::string>{w1251(
                                  "Не удалось подключиться к устройству по протоколу Telnet!")});
    }

    fakes::FakePlatform fake;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TSndTxtForm> dlg;
    quint16 port = 0;
    long long total = 0;
    int chunks = 0;
    int largest = 0;
    std::string lastChunk;
};

} // namespace

TEST_F(Hostile, FiftyMegabyteBurstKeepsMemoryBoundedAndTheWindowResponsive) {
    constexpr long long kBurst = 50LL << 20;
    std::string block;
    for (int i = 0; block.size() < 65536; ++i)
        block += "line " + std::to_string(i) + " \x1b[1mstatus\x1b[0m tar:16 K rar:16 K\r\n";
    block.resize(65536);
    Endpoint ep([&](Endpoint &e, Fd fd) {
        for (long long sent = 0; sent < kBurst; sent += static_cast<long long>(block.size()))
            if (!e.sendAll(fd, block))
                return;
        e.readUntil(fd, [](const std::string &h) { return h.find("whoami\r\n") != h.npos; });
    });
    open(ModeInfo, ep);
    ASSERT_TRUE(connected());
    // Work posted while the burst runs must get its turn before the burst ends.
    int chunksWhenTimerRan = -1;
    bool posted = false;
    long growth = 0;
    ASSERT_TRUE(waitWatchingMemory(
        [&] {
            if (!posted && chunks > 10) {
                posted = true;
                QTimer::singleShot(0, [&] { chunksWhenTimerRan = chunks; });
            }
            return total == kBurst;
        },
        240000, growth));
    EXPECT_LE(largest, TelnetLink::kReadSize);
#ifndef _WIN32
    // Qt's Windows event dispatcher delivers posted work only once the message
    // queue runs dry, and the flood's socket messages keep it full (seen under
    // wine): there the timer runs after the burst.
    EXPECT_GT(chunksWhenTimerRan, 0);
    EXPECT_LT(chunksWhenTimerRan, chunks - 100);
#endif
    ASSERT_TRUE(waitFor([&] { return chunksWhenTimerRan >= 0; })); // at the latest now
#ifndef MIRVALE_ASAN
    // The flood waits in the kernel's buffers, not in ours.
    EXPECT_LT(growth, 24 * 1024) << "KiB";
#endif
    // Still working: a command goes out and the endpoint gets it.
    dlg->Button1Click();
    ASSERT_TRUE(waitFor([&] { return ep.finished.load(); }));
    EXPECT_NE(ep.heard.find("whoami\r\n"), std::string::npos);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Hostile, RandomBytesInEveryModeLeaveTheDialogWorking) {
    for (int mode : {ModeInfo, ModeMonitor, ModeRemote, ModeMessage}) {
        SCOPED_TRACE(mode);
        form->DeviceList.clear();
        fake.sound.count = 0;
        lastChunk.clear(); // the last mode's prompt must not count for this one
        std::atomic<bool> go{false};
        Endpoint ep([&](Endpoint &e, Fd fd) {
            std::mt19937 rng{unsigned(mode)};
            std::string junk(1 << 20, '\0');
            for (char &c : junk)
                c = char(rng());
            // Whatever the junk left open ends here, so the line after it is data.
            junk += bytes({telnet::IAC, telnet::SE}) + "\r\n-> ";
            e.sendAll(fd, junk);
            // The command may arrive before answers still queued behind it.
            if (e.await(go))
                e.readUntil(fd, [](const std::string &h) { return h.find("\r\n") != h.npos; });
        });
        open(mode, ep, mode == ModeRemote ? "2" : "1");
        ASSERT_TRUE(connected());
        ASSERT_TRUE(waitFor([&] { return lastChunk.ends_with("\r\n-> "); }));
        EXPECT_TRUE(dlg->Connected());
        go = true;
        dlg->Edit1->setText("hello"); // the message mode sends only a typed text
        if (mode == ModeRemote)
            dlg->Vid5Click();
        else
            dlg->Button1Click();
        ASSERT_TRUE(waitFor([&] { return ep.finished.load(); }));
        EXPECT_TRUE(messages().empty());
        dlg->done(0);
    }
}

TEST_F(Hostile, EndlessSubnegotiationCostsNoMemoryAndDataResumesAfterIt) {
    Endpoint ep([&](Endpoint &e, Fd fd) {
        e.sendAll(fd, "-> " + bytes({telnet::IAC, telnet::SB, telnet::TERMINAL_TYPE}));
        const std::string filler(65536, 'x');
        for (int i = 0; i < 320; ++i) // 20 MB inside one subnegotiation
            if (!e.sendAll(fd, filler))
                return;
        e.sendAll(fd, bytes({telnet::IAC, telnet::SE}) + "END");
        e.readUntil(fd, [](const std::string &h) { return h.find("whoami\r\n") != h.npos; });
    });
    open(ModeMessage, ep);
    ASSERT_TRUE(connected());
    long growth = 0;
    ASSERT_TRUE(waitWatchingMemory([&] { return lastChunk.ends_with("END"); }, 120000, growth));
#ifndef MIRVALE_ASAN
    EXPECT_LT(growth, 16 * 1024) << "KiB";
#endif
    EXPECT_EQ(total, 6); // "-> " and "END": nothing of the subnegotiation
    EXPECT_FALSE(screen().contains("xx"));
    EXPECT_TRUE(screen().endsWith("-> END"));
    ConsoleMode = ModeInfo;
    dlg->Button1Click();
    ASSERT_TRUE(waitFor([&] { return ep.finished.load(); }));
    EXPECT_NE(ep.heard.find("whoami\r\n"), std::string::npos);
}

TEST_F(Hostile, OptionRequestsInALoopStallTheSenderNotOurMemory) {
    const std::string unit =
        bytes({telnet::IAC, telnet::WILL, 5, telnet::IAC, telnet::DO, 31, telnet::IAC, telnet::SB,
               telnet::TERMINAL_TYPE, telnet::TTYPE_SEND, telnet::IAC, telnet::SE, telnet::IAC,
               telnet::DONT, telnet::ECHO});
    const std::string answer =
        bytes({telnet::IAC, telnet::DONT, 5, telnet::IAC, telnet::WONT, 31, telnet::IAC, telnet::SB,
               telnet::TERMINAL_TYPE, telnet::TTYPE_IS}) +
        "VT100" + bytes({telnet::IAC, telnet::SE});
    std::string block;
    while (block.size() < 60000)
        block += unit;
    std::atomic<bool> floodDone{false}, stalled{false}, answered{false};
    std::atomic<long long> units{0};
    Endpoint ep([&](Endpoint &e, Fd fd) {
        // Requests, never reading the answers, until the dialog stops taking them.
        long long sent = 0;
        std::size_t off = 0;
        QElapsedTimer idle;
        idle.start();
        while (sent < (256LL << 20) && !e.stopping) {
            const long n = testsock::sendSome(fd, block.data() + off, block.size() - off, false);
            if (n > 0) {
                sent += n;
                off = (off + std::size_t(n)) % block.size();
                idle.restart();
            } else if (n == 0) {
                if (idle.elapsed() > 1000) {
                    stalled = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                return;
            }
        }
        // Finish the last request, reading all the while.
        const std::size_t tail = (unit.size() - std::size_t(sent) % unit.size()) % unit.size();
        std::string rest = block.substr(off, tail);
        units = (sent + static_cast<long long>(tail)) / static_cast<long long>(unit.size());
        floodDone = true;
        const std::size_t want = std::size_t(units) * answer.size();
        while (!rest.empty() && !e.stopping) {
            const long n = testsock::sendSome(fd, rest.data(), rest.size(), false);
            if (n > 0)
                rest.erase(0, std::size_t(n));
            e.readUntil(
                fd, [&](const std::string &h) { return h.size() >= want; }, 10);
        }
        if (e.readUntil(
                fd, [&](const std::string &h) { return h.size() >= want; }, 120000)) {
            answered = true;
            e.readUntil(fd, [&](const std::string &h) { return h.size() >= want + 8; });
        }
    });
    open(ModeInfo, ep);
    ASSERT_TRUE(connected());
    long growth = 0;
    ASSERT_TRUE(waitWatchingMemory([&] { return floodDone.load(); }, 240000, growth));
    EXPECT_TRUE(stalled) << "the dialog kept reading while its answers piled up";
#ifndef MIRVALE_ASAN
    EXPECT_LT(growth, 24 * 1024) << "KiB";
#endif
    ASSERT_TRUE(waitFor([&] { return answered.load(); }, 240000));
    EXPECT_TRUE(dlg->Connected());
    dlg->Button1Click();
    ASSERT_TRUE(waitFor([&] { return ep.finished.load(); }));
    // Every request answered, in order, and the command after them.
    std::string want;
    for (long long i = 0; i < units; ++i)
        want += answer;
    EXPECT_TRUE(ep.heard == want + "whoami\r\n")
        << ep.heard.size() << " bytes heard, " << want.size() + 8 << " expected";
    EXPECT_EQ(total, 0);
}

TEST_F(Hostile, ResetInTheMiddleOfAReply) {
    std::atomic<bool> go{false};
    Endpoint ep([&](Endpoint &e, Fd fd) {
        e.sendAll(fd, "-> ");
        e.readUntil(fd, [](const std::string &h) { return h.find("whoami\r\n") != h.npos; });
        e.sendAll(fd, "Hi, my name is : Hall\r\nSerial Num");
        if (e.await(go))
            e.reset(fd);
    });
    open(ModeInfo, ep);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(waitFor([&] { return chunks > 0; }));
    dlg->Button1Click();
    ASSERT_TRUE(waitFor([&] { return lastChunk.ends_with("Serial Num"); }));
    go = true;
    ASSERT_TRUE(closed());
    EXPECT_EQ(fake.sound.count, 1);
    EXPECT_TRUE(screen().endsWith("Serial Num\n*** Server has closed ***"))
        << screen().toStdString();
    EXPECT_EQ(form->DeviceList.field(1, ModelText), "");
    expectNotConnectedMessage();
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(Hostile, EndpointThatNeverSpeaks) {
    Endpoint ep([&](Endpoint &e, Fd fd) {
        e.readUntil(fd, [](const std::string &h) { return h.find("whoami\r\n") != h.npos; });
        e.readUntil(
            fd, [](const std::string &) { return false; }, 5000); // until we close
    });
    open(ModeInfo, ep, "1", ScramblePassword("pw"));
    ASSERT_TRUE(connected());
    spin(20);
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(dlg->PasswordSent, 0); // no first output, so no password yet
    dlg->Button1Click();
    EXPECT_EQ(dlg->PasswordSent, 1);
    dlg->done(0);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(fake.sound.count, 1);
    EXPECT_TRUE(screen().endsWith("*** Server has closed ***"));
    ASSERT_TRUE(waitFor([&] { return ep.finished.load(); }));
    EXPECT_EQ(ep.heard, "pw\r\nwhoami\r\n");
    EXPECT_TRUE(messages().empty());
}

TEST_F(Hostile, EndpointThatClosesAtOnce) {
    Endpoint ep([&](Endpoint &e, Fd fd) { e.closeNow(fd); });
    open(ModeMessage, ep);
    ASSERT_TRUE(closed());
    EXPECT_EQ(fake.sound.count, 1);
    EXPECT_TRUE(screen().endsWith("*** Server has closed ***"));
    expectNotConnectedMessage();
    dlg->done(0); // already closed: no second close line
    EXPECT_EQ(fake.sound.count, 1);
}

TEST_F(Hostile, EndpointStoppedWhileTheMonitorLoopRuns) {
    const std::string stats = "tar:16 K rar:16 K tvr:48 K\r\ntvru:42 K rvru:43 K tvfr:29\r\n"
                              "tvpl:0 rvpl:1 tvj:4 ms\r\ntapl:0 rapl:2 taj:1 ms\r\n";
    std::atomic<int> rounds{0};
    Endpoint ep([&](Endpoint &e, Fd fd) {
        e.sendAll(fd, "-> ");
        const std::string ask = "advnetstats\r\n";
        for (int round = 1; round <= 20; ++round) {
            auto asked = [&](const std::string &h) {
                std::size_t n = 0;
                for (auto at = h.find(ask); at != h.npos; at = h.find(ask, at + 1))
                    ++n;
                return int(n) >= round;
            };
            if (!e.readUntil(fd, asked))
                return;
            e.sendAll(fd, stats);
            rounds = round;
        }
        // The endpoint goes away for good: no listener, the connection reset.
        e.stopListening();
        e.reset(fd);
    });
    open(ModeMonitor, ep);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(waitFor([&] { return chunks > 0; }));
    dlg->Button1Click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(rounds, 20);
    EXPECT_EQ(fake.sound.count, 1);
    EXPECT_TRUE(screen().endsWith("*** Server has closed ***"));
    expectNotConnectedMessage();
    // Ticking the box dials again and meets nobody.
    dlg->CheckBox1->click();
    ASSERT_TRUE(waitFor([&] { return fake.sound.count == 2; }));
    EXPECT_TRUE(screen().endsWith("Connection failed: Connection refused"));
    EXPECT_TRUE(dlg->isVisible());
}
