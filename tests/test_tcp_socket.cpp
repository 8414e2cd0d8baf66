// The console's socket while a connect is pending.
#include "console/TcpSocket.h"
#include "platform/Socket.h"
#include "support/Sockets.h"
#include "support/Wait.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

// A connect the system goes on trying (for minutes: the listener's queue is
// full, so its requests are dropped) is left to the socket's notice once the
// moments are past in which a system may lose that notice: the event loop
// sleeps instead of looking every 20 ms.
TEST(TcpSocket, APendingConnectLetsTheEventLoopSleep) {
    int port = 0;
    const testsock::Fd listener = testsock::listenLoopback(port, 0);
    ASSERT_NE(listener, testsock::kNone);
    TcpSocket first; // fills the queue
    first.connectToHost("127.0.0.1", quint16(port));
    ASSERT_TRUE(testwait::waitFor([&] { return first.state() == TcpSocket::State::Connected; }));
    TcpSocket pending;
    pending.connectToHost("127.0.0.1", quint16(port));
    testwait::waitFor([] { return false; }, platform::net::connectNoticeMayBeLostMs() + 200);
    ASSERT_EQ(pending.state(), TcpSocket::State::Connecting);

    int wakeUps = 0;
    const auto counting = QObject::connect(QAbstractEventDispatcher::instance(),
                                           &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    EXPECT_EQ(pending.state(), TcpSocket::State::Connecting);
    EXPECT_LT(wakeUps, 10); // looking every 20 ms makes about 50
    testsock::closeFd(listener);
}
