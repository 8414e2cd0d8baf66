// The single check and the sweep, driven offscreen with a fake probe that the
// test holds at each device, so every step of the sweep can be looked at.
#include "reach/Sweep.h"
#include "support/FormFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Runs the UI thread's events until `done` or 10 s.
template <class Pred> bool pump(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// A probe that records each address and waits until the test lets it answer.
struct HeldProbe {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> asked;
    std::size_t released = 0;
    std::map<std::string, bool> answers; // absent: not reachable

    bool probe(const std::string &address) {
        std::unique_lock l(lock);
        asked.push_back(address);
        const std::size_t mine = asked.size();
        changed.wait(l, [&] { return released >= mine; });
        const auto it = answers.find(address);
        return it != answers.end() && it->second;
    }
    std::size_t askedCount() {
        std::lock_guard l(lock);
        return asked.size();
    }
    void releaseOne() {
        std::lock_guard l(lock);
        ++released;
        changed.notify_all();
    }
    std::function<bool(const std::string &)> asFunction() {
        return [this](const std::string &a) { return probe(a); };
    }
};

class Sweep : public ::testing::Test, public FormFixture {
  protected:
    HeldProbe held;
    TForm1 &openHeld(const std::vector<std::vector<std::string>> &devices) {
        TForm1 &f = openWith(devices);
        f.Probe = held.asFunction();
        return f;
    }
    QColor labelColour() { return form->Label2->palette().color(QPalette::WindowText); }
    std::vector<std::string> statusColumn() {
        std::vector<std::string> out;
        for (int r = 1; r < form->gridRowCount(); ++r)
            out.push_back(form->cell(3, r));
        return out;
    }
    void TearDown() override {
        // Never leave a held sweep behind, whatever failed.
        for (int i = 0; i < 100; ++i)
            held.releaseOne();
        close();
    }
};

} // namespace

TEST_F(Sweep, EmptyListDoesNothing) {
    TForm1 &f = openHeld({});
    const std::string label = f.label2Text();
    f.CheckSelectedDevice();
    f.BitBtn6Click();
    EXPECT_EQ(f.sweep, nullptr);
    EXPECT_TRUE(f.BitBtn6->isEnabled());
    EXPECT_EQ(f.label2Text(), label);
    EXPECT_EQ(f.cell(3, 1), "");
    EXPECT_EQ(held.askedCount(), 0u);
}

TEST_F(Sweep, SingleCheckWritesTheSelectedRowOnly) {
    TForm1 &f = openWith({{"A", "192.0.2.1", "1"}, {"B", "192.0.2.2", "1"}});
    const std::string label = f.label2Text();
    std::vector<std::string> asked;
    bool answer = true;
    f.Probe = [&](const std::string &a) {
        asked.push_back(a);
        return answer;
    };
    f.SelectedDevice = 2;
    f.CheckSelectedDevice();
    EXPECT_EQ(statusColumn(), (std::vector<std::string>{"", "Online"}));
    answer = false;
    f.CheckSelectedDevice();
    EXPECT_EQ(statusColumn(), (std::vector<std::string>{"", "Offline"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"192.0.2.2", "192.0.2.2"}));
    EXPECT_EQ(f.label2Text(), label);
    EXPECT_TRUE(f.BitBtn6->isEnabled());
}

TEST_F(Sweep, ThreeDevicesInOrderThenBackAtRest) {
    TForm1 &f = openHeld(
        {{"Alpha", "192.0.2.1", "0"}, {"Beta", "192.0.2.2", "1"}, {"Gamma", "192.0.2.3", "2"}});
    held.answers = {{"192.0.2.1", true}, {"192.0.2.3", true}};
    f.setCell(3, 3, "Offline"); // an earlier result stays until the sweep gets there
    const QColor restColour = labelColour();

    f.BitBtn6Click();
    EXPECT_FALSE(f.BitBtn6->isEnabled());
    ASSERT_NE(f.sweep, nullptr);

    const char *names[] = {"Alpha", "Beta", "Gamma"};
    const std::vector<std::vector<std::string>> before = {
        {"", "", "Offline"}, {"Online", "", "Offline"}, {"Online", "Offline", "Offline"}};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(pump([&] { return held.askedCount() == i + 1; }));
        EXPECT_EQ(f.label2Text(), w("Опрос удалённых устройств: ") + names[i]);
        EXPECT_EQ(f.Label2->x(), 5);
        EXPECT_EQ(labelColour(), QColor(Qt::red));
        EXPECT_FALSE(f.BitBtn6->isEnabled());
        EXPECT_EQ(statusColumn(), before[i]) << "at device " << i + 1;
        held.releaseOne();
    }
    ASSERT_TRUE(pump([&] { return f.sweep == nullptr; }));
    EXPECT_EQ(held.asked, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
    EXPECT_EQ(statusColumn(), (std::vector<std::string>{"Online", "Offline", "Online"}));
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "3");
    EXPECT_EQ(f.Label2->x(), 210);
    EXPECT_EQ(labelColour(), restColour);
    EXPECT_TRUE(f.BitBtn6->isEnabled());
}

TEST_F(Sweep, SeesDevicesAddedAndRemovedWhileItRuns) {
    TForm1 &f = openHeld({{"One", "192.0.2.1", "0"}, {"Two", "192.0.2.2", "0"}});
    f.BitBtn6Click();
    ASSERT_TRUE(pump([&] { return held.askedCount() == 1; }));
    for (const char *s : {"Three", "192.0.2.3", "1", "", "", ""})
        f.DeviceList.append(s);
    f.RebuildGrid();
    held.releaseOne();
    ASSERT_TRUE(pump([&] { return held.askedCount() == 2; }));
    // Device 1 goes while the sweep is at device 2: "Three" moves up to 2 and
    // is passed over; the list now ends before position 3.
    f.SelectedDevice = 1;
    f.BitBtn2Click();
    held.releaseOne();
    ASSERT_TRUE(pump([&] { return f.sweep == nullptr; }));
    EXPECT_EQ(held.asked, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "2");
    EXPECT_TRUE(f.BitBtn6->isEnabled());

    // And a device appended during a sweep is probed by it.
    f.BitBtn6Click();
    ASSERT_TRUE(pump([&] { return held.askedCount() == 3; }));
    for (const char *s : {"Four", "192.0.2.4", "1", "", "", ""})
        f.DeviceList.append(s);
    f.RebuildGrid();
    for (int i = 0; i < 3; ++i)
        held.releaseOne();
    ASSERT_TRUE(pump([&] { return f.sweep == nullptr; }));
    EXPECT_EQ(held.asked.back(), "192.0.2.4");
    EXPECT_EQ(held.asked.size(), 5u);
    EXPECT_EQ(f.cell(3, 3), "Offline");
}

TEST_F(Sweep, ClosingTheWindowStopsAfterTheCurrentProbe) {
    TForm1 &f = openHeld({{"A", "192.0.2.1", "0"}, {"B", "192.0.2.2", "0"}});
    f.BitBtn6Click();
    ASSERT_TRUE(pump([&] { return held.askedCount() == 1; }));
    // The probe under way ends a moment after the window starts closing.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.releaseOne();
    });
    f.close();
    later.join();
    EXPECT_EQ(f.sweep, nullptr);
    EXPECT_EQ(held.askedCount(), 1u);
    EXPECT_EQ(statusColumn(), (std::vector<std::string>{"", ""})); // nothing written after
    EXPECT_NE(readCodec().find("192.0.2.2"), std::string::npos);   // the list was saved
}

TEST_F(Sweep, DestroyingTheWindowWhileTheSweepWaitsForItDoesNotHang) {
    openHeld({{"A", "192.0.2.1", "0"}, {"B", "192.0.2.2", "0"}});
    form->BitBtn6Click();
    ASSERT_TRUE(pump([&] { return held.askedCount() == 1; }));
    held.releaseOne();
    // No events run here: the sweep is now blocked on its UI step when the
    // window goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close();
    EXPECT_EQ(held.askedCount(), 1u);
    EXPECT_NE(readCodec().find("192.0.2.2"), std::string::npos);
}
