// When the console's commands reach the endpoint. The endpoint runs on a
// thread of its own and stamps each arrival, so a user-interface thread that
// waits (the 400 ms before a camera stop) cannot hide a command held back.
#include "console/ConsoleMode.h"
#include "platform/System.h"
#include "support/Fakes.h"
#include "support/Wait.h"
#include "ui/MsgForm.h"
#include "ui/PlatformQt.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Checks when camera commands arrive, not only that they do. A server on its own thread splits the
// incoming bytes into lines and stamps them with a steady clock, while the fixture opens the real
// dialog and connects it to that server. The tests then click a button or press a key and compare
// the stamps with each other or with times taken on the user-interface thread. Lines and flags
// cross between the threads under a mutex or as atomics.
class ThreadedEndpoint {
  public:
    struct Line {
        std::string text;
        Clock::time_point at;
    };

    ThreadedEndpoint() {
        std::promise<quint16> port;
        auto ready = port.get_future();
        // Started in the body, not in an initializer: m_thread is declared before the flags, the
        // mutex and the list that run() uses, and these must exist first.
        m_thread = std::thread([this, &port] { run(port); });
        // Blocks until the thread listens, so m_port is set once before anyone can call port().
        m_port = ready.get();
    }
    ~ThreadedEndpoint() {
        // The flag must be set before the join. run() looks at it between waits of 20 ms for a
        // connection and 5 ms for data, so the join is short.
        m_stop = true;
        m_thread.join();
    }
    quint16 port() const { return m_port; }
    bool connected() const { return m_connected; }
    // Every complete command line so far, with the time its last byte arrived.
    std::vector<Line> lines() {
        // Hands out a copy, which the caller can read without the lock while more lines arrive.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    void run(std::promise<quint16> &port) {
        // Server and socket are created in this thread because Qt sockets belong to the thread
        // that made them. The blocking waits below need no event loop.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port.set_value(server.serverPort());
        while (!m_stop && !server.waitForNewConnection(20)) {
        }
        if (m_stop)
            return;
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        m_connected = true;
        std::string partial;
        while (!m_stop) {
            if (!peer->waitForReadyRead(5) && peer->bytesAvailable() == 0)
                continue;
            const QByteArray got = peer->readAll();
            // Taken before the lock, so a test that is just reading the lines cannot make an
            // arrival look later than it was.
            const auto now = Clock::now();
            partial.append(got.constData(), std::size_t(got.size()));
            std::lock_guard lock(m_mutex);
            // A read may end in the middle of a line or hold several. From "a\r\nb" the line "a"
            // is stored and "b" waits in partial for its end; lines completed by one read share a
            // stamp.
            for (std::size_t end; (end = partial.find("\r\n")) != std::string::npos;) {
                m_lines.push_back({partial.substr(0, end), now});
                partial.erase(0, end + 2);
            }
        }
    }

    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false}, m_connected{false};
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

class Wire : public ::testing::Test {
  protected:
    void SetUp() override {
        // The real wait: the point is what the endpoint sees while it lasts.
        platform::services().sleeper = system.sleeper.get();
        // The form's file lies in the temporary directory, so each test starts without one and
        // leaves none behind.
        form = std::make_unique<TForm1>((dir.path() + "/codec.dat").toStdString());
        dlg = std::make_unique<TSndTxtForm>(form.get());
        SndTxtForm = dlg.get();
        for (const char *s : {"Hall", "192.0.2.10", "2", "", "", ""})
            form->DeviceList.append(s);
        form->RebuildGrid();
        // The listed device has a documentation address; this redirects the connection to the
        // endpoint and has to be in place before show(), which leads to the connection.
        dlg->BeforeConnect = [this] {
            dlg->TnEmulVT1->HostName = "127.0.0.1";
            dlg->TnEmulVT1->Port = std::to_string(endpoint.port());
        };
        ConsoleMode = ModeRemote;
        dlg->show();
        ASSERT_TRUE(testwait::waitFor([&] { return dlg->Connected() && endpoint.connected(); }));
    }
    void TearDown() override {
        dlg->done(0);
        // The dialog was built on the form, so it goes first.
        dlg.reset();
        form.reset();
    }
    std::vector<ThreadedEndpoint::Line> waitForLines(std::size_t n) {
        // A timeout is not reported here. Callers compare the size themselves, which also catches
        // a line too many.
        testwait::waitFor([&] { return endpoint.lines().size() >= n; });
        return endpoint.lines();
    }
    // The user-interface thread busy elsewhere: no event loop turns.
    static Clock::time_point block(int ms) {
        QThread::msleep(ulong(ms));
        return Clock::now();
    }

    fakes::FakePlatform fake;
    // Owns the sleeper that SetUp lends to the services as a plain pointer, so it has to live as
    // long as the fixture.
    platform::SystemFacilities system = platform::systemFacilities(nullptr);
    QTemporaryDir dir;
    // Declared before the dialog because the connection hook reads its port.
    ThreadedEndpoint endpoint;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TSndTxtForm> dlg;
};

} // namespace

TEST_F(Wire, MouseClickOnACameraButtonMovesThenStops400msLater) {
    for (TButton *button : {dlg->VidMax, dlg->LeftBtn}) {
        // Lines from the first button stay in the list, so the second one's pair starts at index
        // 2.
        const std::size_t before = endpoint.lines().size();
        const QPointF at(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &press);
        QCoreApplication::sendEvent(button, &release); // clicks, waits 400 ms, stops
        const auto lines = waitForLines(before + 2);
        ASSERT_EQ(lines.size(), before + 2);
        const auto &move = lines[before], &stop = lines[before + 1];
        EXPECT_EQ(move.text,
                  button == dlg->VidMax ? "camera near move zoom+" : "camera near move left");
        EXPECT_EQ(stop.text, "camera near move stop");
        // The wait is 400 ms; 50 ms are allowed for a move that is stamped late.
        EXPECT_GE(stop.at - move.at, milliseconds(350)) << "the camera never moved";
    }
}

TEST_F(Wire, KeyMovesOnPressAndStopsOnReleaseWithoutWaitingForTheEventLoop) {
    auto key = [&](QEvent::Type type) {
        QKeyEvent e(type, Qt::Key_Plus, Qt::KeypadModifier);
        QCoreApplication::sendEvent(dlg->Vid0, &e);
    };
    key(QEvent::KeyPress);
    // Any bytes merely queued for the event loop could not leave during this sleep and would be
    // stamped after released.
    const auto released = block(300);
    key(QEvent::KeyRelease);
    const auto after = block(300);
    // Waiting turns the event loop, so even commands held back arrive by now. The count would look
    // right, and only the stamps below tell the difference.
    const auto lines = waitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "camera near move zoom+");
    EXPECT_EQ(lines[1].text, "camera near move stop");
    EXPECT_LT(lines[0].at, released) << "the move waited for the event loop";
    EXPECT_GE(lines[1].at, released);
    EXPECT_LT(lines[1].at, after) << "the stop waited for the event loop";
}
