// The Telnet terminal component against a server of the test's own on a random
// loopback port: what the view shows and sounds, what the handler receives and
// what goes out on the wire.
#include "console/TelnetCodec.h"
#include "support/Fakes.h"
#include "support/Wait.h"
#include "ui/TnEmulVT.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testwait::bytes;
using testwait::spin;
using testwait::waitFor;

// Drives a TTnEmulVT against a QTcpServer on a free loopback port, with both ends on the test's
// own thread. SetUp points the view at the server and installs a handler that records what
// arrives; open() then brings up both ends of the connection. From there say() writes as the
// server, received() joins the chunks the handler got, and heard() collects what the view sent.
// Sounds and message boxes are counted through the fake platform, so a test can tell how often a
// close or failure was signalled.
class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which is read back below. A failed assertion in
        // SetUp also keeps the test body from running.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        vt.HostName = "127.0.0.1";
        vt.Port = std::to_string(server.serverPort());
        vt.OnDataAvailable = [this](const char *buffer, int len) {
            chunks.emplace_back(buffer, std::size_t(len));
            // Deliberately looks one byte past len: the handler is promised a NUL after the data.
            // One chunk without it leaves the flag false for the rest of the test.
            nulFollows = nulFollows && buffer[len] == '\0';
            // A snapshot taken while the handler runs, which lets a test prove that the chunk was
            // not drawn yet.
            shownAtEvent = vt.screenText();
        };
    }
    // Connects and takes the server's side of the connection.
    void open() {
        vt.Connect();
        // Connect() only starts the attempt, and the two ends learn of the connection separately,
        // so each is waited for.
        ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
        // Qt makes this socket a child of the server. The member peer is declared after server and
        // so is destroyed first, which avoids a second deletion by the parent.
        peer.reset(server.nextPendingConnection());
        ASSERT_TRUE(waitFor([&] { return vt.IsConnected(); }));
    }
    void say(const std::string &b) {
        peer->write(b.data(), qint64(b.size()));
        peer->flush();
    }
    // Everything the server has received so far.
    std::string heard() {
        spin();
        const QByteArray b = peer->readAll();
        // Accumulates over calls, so a later expectation has to include the bytes that an earlier
        // one already saw.
        got.append(b.constData(), std::size_t(b.size()));
        return got;
    }
    std::string received() const {
        std::string all;
        for (const auto &c : chunks)
            all += c;
        return all;
    }
    QString screen() const { return vt.screenText(); }

    fakes::FakePlatform fake;
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    TTnEmulVT vt;
    std::vector<std::string> chunks;
    bool nulFollows = true;
    QString shownAtEvent;
    std::string got;
};

} // namespace

TEST_F(Terminal, ConnectsShowsProgressAndHandsOnDataBeforeDrawingIt) {
    vt.RestoreOptions();
    EXPECT_EQ(vt.rows(), 25);
    EXPECT_EQ(vt.cols(), 80);
    EXPECT_EQ(vt.lineHeight(), 12);

    vt.Connect();
    EXPECT_FALSE(vt.IsConnected()); // still being opened
    EXPECT_THROW(vt.Send("x"), SocketNotConnected);
    EXPECT_EQ(screen(), "Connecting to '127.0.0.1'");
    ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
    peer.reset(server.nextPendingConnection());
    ASSERT_TRUE(waitFor([&] { return vt.IsConnected(); }));
    EXPECT_EQ(screen(), "Connecting to '127.0.0.1'\nConnected");

    // The length 8 is needed because the text holds a NUL. With 255 sent doubled and CR LF the
    // handler should see 8 + 1 + 2 = 11 bytes; the three bytes of the option offer are taken out
    // and answered with DO ECHO.
    say(bytes({telnet::IAC, telnet::WILL, telnet::ECHO}) + std::string("hi\0there", 8) +
        bytes({telnet::IAC, telnet::IAC}) + "\r\n");
    ASSERT_TRUE(waitFor([&] { return received().size() == 11; }));
    EXPECT_EQ(received(), std::string("hi\0there\xff\r\n", 11));
    EXPECT_TRUE(nulFollows);
    EXPECT_FALSE(shownAtEvent.contains("hi")); // the handler ran first
    EXPECT_TRUE(screen().contains("hi"));
    EXPECT_EQ(heard(), bytes({telnet::IAC, telnet::DO, telnet::ECHO}));
    EXPECT_EQ(fake.sound.count, 0);
}

TEST_F(Terminal, ReadsAtMost2048BytesEachAndKeepsTheOrder) {
    open();
    // 20000 bytes cannot fit in nine reads of 2048 (18432), so at least ten chunks have to be
    // joined in the right order.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += char('a' + i % 26);
    say(big);
    ASSERT_TRUE(waitFor([&] { return received().size() == big.size(); }));
    EXPECT_EQ(received(), big);
    for (const auto &c : chunks)
        EXPECT_LE(c.size(), 2048u);
}

TEST_F(Terminal, SendDoubles255AndTypedKeysGoOutWithoutEcho) {
    open();
    vt.Send("a\xff\r\n");
    // A single 255 would start a Telnet command on the wire, so the four bytes given to Send
    // become five.
    EXPECT_EQ(heard(), "a\xff\xff\r\n");

    for (auto [key, text] : {std::pair{Qt::Key_W, "w"}, {Qt::Key_H, "h"}, {Qt::Key_Return, "\r"}}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        // Keys go to the focus proxy, the widget that takes the keyboard focus on behalf of the
        // view.
        QCoreApplication::sendEvent(vt.focusProxy(), &e);
    }
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(vt.focusProxy(), &up);
    // Return carries only CR but leaves as CR LF, and the Up key leaves as ESC [ A. The first line
    // is still there from the Send above.
    EXPECT_EQ(heard(), "a\xff\xff\r\nwh\r\n\x1b[A");
    EXPECT_FALSE(screen().contains("wh"));
}

TEST_F(Terminal, EveryCloseShowsTheCloseLineWithTheSound) {
    const std::string closeLine = "\n*** Server has closed ***";
    // The endpoint closes.
    open();
    peer->close();
    ASSERT_TRUE(waitFor([&] { return !vt.IsConnected(); }));
    ASSERT_TRUE(waitFor([&] { return fake.sound.count == 1; }));
    // The blank line arises because the close line starts with a line break of its own after the
    // one that ends "Connected".
    EXPECT_TRUE(screen().endsWith("Connected\n\n*** Server has closed ***"))
        << screen().toStdString();
    try {
        vt.Send("x\r\n");
        FAIL() << "no error";
    } catch (const SocketNotConnected &e) {
        EXPECT_STREQ(e.what(), "Socket is not connected");
        EXPECT_EQ(SocketNotConnected::code, 10057);
    }

    // Our own disconnect: what was queued still reaches the endpoint, then the close.
    open();
    got.clear();
    vt.Send("reboot now\r\n");
    vt.Disconnect();
    EXPECT_FALSE(vt.IsConnected());
    // Checked without waiting: our own disconnect shows the line and sounds before it returns.
    EXPECT_EQ(fake.sound.count, 2);
    EXPECT_TRUE(screen().endsWith("Connected\n\n*** Server has closed ***"));
    ASSERT_TRUE(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(heard(), "reboot now\r\n");
    vt.Disconnect(); // nothing open: nothing happens
    EXPECT_EQ(fake.sound.count, 2);

    // Connecting again drops the open connection first.
    open();
    // Taken out of peer so that the reset below cannot delete it before its end of the connection
    // is seen to close.
    QTcpSocket *first = peer.release();
    vt.Connect();
    EXPECT_EQ(fake.sound.count, 3);
    // The exact match shows that the view is emptied first, then the old connection is closed,
    // then the new attempt is announced: nothing of the earlier session precedes the close line.
    EXPECT_EQ(screen(), "\n*** Server has closed ***\nConnecting to '127.0.0.1'");
    ASSERT_TRUE(waitFor([&] { return first->state() == QAbstractSocket::UnconnectedState; }));
    delete first;
    ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
    peer.reset(server.nextPendingConnection());
    ASSERT_TRUE(waitFor([&] { return vt.IsConnected(); }));

    // Dropping an attempt still being opened also counts as a close.
    vt.HostName = "localhost"; // looked up inside the call
    vt.Connect();
    // The fourth sound belongs to the open connection that Connect() dropped, the fifth to the
    // attempt that Disconnect() drops.
    EXPECT_EQ(fake.sound.count, 4);
    vt.Disconnect();
    EXPECT_EQ(fake.sound.count, 5);
    EXPECT_TRUE(screen().endsWith("Connecting to 'localhost'\n\n*** Server has closed ***"));
}

TEST_F(Terminal, FailedAttemptShowsTheReasonWithTheSound) {
    server.close(); // nothing listens on the port now
    vt.Connect();
    ASSERT_TRUE(waitFor([&] { return fake.sound.count == 1; }));
    EXPECT_EQ(screen(), "Connecting to '127.0.0.1'\nConnection failed: Connection refused");
    EXPECT_FALSE(vt.IsConnected());
    EXPECT_THROW(vt.Send("x"), SocketNotConnected);
    // The failed attempt has already been signalled and left nothing open, so this adds no second
    // sound.
    vt.Disconnect();
    EXPECT_EQ(fake.sound.count, 1);

    // A port that is not a number takes the same path as a refused connection, with a line and a
    // sound, and does not throw out of Connect().
    vt.Port = "port";
    vt.Connect();
    ASSERT_TRUE(waitFor([&] { return fake.sound.count == 2; }));
    EXPECT_TRUE(screen().endsWith("Connection failed: Invalid port 'port'"));
}

TEST_F(Terminal, EmptyHostDoesNothing) {
    open();
    // The check for an empty host comes before the old connection is dropped, so the session and
    // its text stay as they were.
    vt.HostName.clear();
    vt.Connect();
    EXPECT_TRUE(vt.IsConnected());
    EXPECT_EQ(screen(), "Connecting to '127.0.0.1'\nConnected");
}

TEST_F(Terminal, HandlerErrorGoesToTheErrorHandlerAndReadingGoesOn) {
    open();
    vt.OnDataAvailable = [this](const char *buffer, int len) {
        chunks.emplace_back(buffer, std::size_t(len));
        // The chunk is stored before the throw, so the size is 1 only for the first call and the
        // second one returns normally.
        if (chunks.size() == 1)
            throw SocketNotConnected();
    };
    say("one");
    // Waiting here keeps the two texts from being merged into one chunk, which would leave no
    // second call to observe.
    ASSERT_TRUE(waitFor([&] { return chunks.size() == 1; }));
    say("two");
    ASSERT_TRUE(waitFor([&] { return chunks.size() == 2; }));
    EXPECT_EQ(fake.messageBox.shown, std::vector<std::string>{"Socket is not connected"});
    // The chunk whose handler threw is drawn all the same.
    EXPECT_TRUE(screen().contains("onetwo"));
}
