// The conversation engine on its own: many sessions on one event loop that
// the caller keeps running (as the window will), at most a given number
// talking at a time.
#include "session/Runner.h"
#include "session/Session.h"
#include "support/Endpoints.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

TEST(SessionRunner, RunsWithoutBlockingAndKeepsToItsBound) {
    std::atomic<int> talking{0}, most{0};
    testendpoint::Endpoint endpoint([&](testendpoint::Connection &c) {
        const int now = ++talking;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        c.say("-> ");
        c.hearLine("status\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --talking;
        c.say("status end\r\n-> ");
        c.hearClose(5000);
    });
    ASSERT_GT(endpoint.port, 0);

    constexpr int kSessions = 5, kJobs = 2;
    std::vector<std::unique_ptr<session::Session>> sessions;
    std::vector<session::Session *> all;
    for (int i = 0; i < kSessions; ++i) {
        session::Target t;
        t.address = "127.0.0.1";
        t.port = std::to_string(endpoint.port);
        sessions.push_back(std::make_unique<session::Session>(
            t, std::vector<session::Step>{{"status\r\n", session::Await::Status, 0}}, 5000));
        all.push_back(sessions.back().get());
    }
    session::Runner runner;
    int told = 0;
    runner.onFinished = [&] { ++told; };
    runner.start(all, kJobs);
    // It returned at once: the caller's loop does the talking.
    EXPECT_FALSE(runner.finished());
    QElapsedTimer t;
    t.start();
    while (!runner.finished() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();

    ASSERT_TRUE(runner.finished());
    EXPECT_EQ(told, 1);
    EXPECT_LE(most.load(), kJobs);
    EXPECT_EQ(endpoint.connections(), kSessions);
    for (const auto &s : sessions)
        EXPECT_EQ(s->outcome(), session::Outcome::Ok) << s->failure();
}

// A blocking run cut short returns at its cut, and the sessions still going
// are left as they are for their owner to drop.
TEST(SessionRunner, ABlockingRunEndsAtItsCut) {
    testendpoint::Endpoint endpoint([](testendpoint::Connection &c) {
        c.say("-> ");
        c.hearClose(10000); // never answers the command
    });
    session::Target t;
    t.address = "127.0.0.1";
    t.port = std::to_string(endpoint.port);
    session::Session s(t, {{"status\r\n", session::Await::Status, 0}}, 8000);
    QElapsedTimer clock;
    clock.start();
    session::runAll({&s}, 1, 400);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_FALSE(s.finished());
}

} // namespace
