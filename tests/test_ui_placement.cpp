// Where the dialogs open. The build gives the offscreen platform a 1024 × 768
// screen; on another platform its own screen is used.
#include "console/ConsoleMode.h"
#include "support/FormFixture.h"
#include "ui/About.h"
#include "ui/MsgForm.h"
#include "ui/Placement.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit2.h"

#include <QCoreApplication>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

class Placement : public ::testing::Test, public FormFixture {
  protected:
    std::unique_ptr<TSndTxtForm> console;
    std::unique_ptr<TForm2> editor;
    std::unique_ptr<TAboutBox> about;

    void SetUp() override {
        TForm1 &f = openWith({{"Hall", "192.0.2.10", "1"}});
        f.Probe = [](const std::string &) { return true; };
        console = std::make_unique<TSndTxtForm>(&f);
        SndTxtForm = console.get();
        console->BeforeConnect = [this] { console->TnEmulVT1->HostName.clear(); };
        editor = std::make_unique<TForm2>(&f);
        about = std::make_unique<TAboutBox>(&f);
        f.show();
        settle();
    }
    void TearDown() override {
        SndTxtForm = nullptr;
        about.reset();
        editor.reset();
        console.reset();
        close();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QRect area() const { return form->screen()->availableGeometry(); }

    // Runs a main-window command that opens a modal dialog; while it is shown,
    // records its frame, lets `act` move it, and closes it.
    QRect frameWhileOpen(const std::function<void()> &command, QWidget *dialog,
                         const std::function<void()> &act = {}) {
        QRect frame;
        bool shown = false;
        QTimer::singleShot(0, [&] {
            settle();
            shown = dialog->isVisible();
            frame = dialog->frameGeometry();
            if (act)
                act();
            settle();
            if (auto *d = qobject_cast<QDialog *>(dialog); d && d->isVisible())
                d->reject();
        });
        command();
        EXPECT_TRUE(shown);
        return frame;
    }
};

// The whole frame lies in the area; where it is larger, its top and left edges are the area's.
void expectInside(const QRect &frame, const QRect &area) {
    if (frame.width() <= area.width()) {
        EXPECT_GE(frame.left(), area.left());
        EXPECT_LE(frame.right(), area.right());
    } else {
        EXPECT_EQ(frame.left(), area.left());
    }
    if (frame.height() <= area.height()) {
        EXPECT_GE(frame.top(), area.top());
        EXPECT_LE(frame.bottom(), area.bottom());
    } else {
        EXPECT_EQ(frame.top(), area.top());
    }
}

// Centred across the owner (up to the frame's rounding) wherever that place fits the area.
void expectCentredAcross(const QRect &frame, const QRect &owner, const QRect &area) {
    QRect centred = frame;
    centred.moveLeft(owner.center().x() - frame.width() / 2);
    if (centred.left() >= area.left() && centred.right() <= area.right()) {
        EXPECT_NEAR(frame.center().x(), owner.center().x(), 2);
    }
}

struct Opening {
    const char *name;
    std::function<void(TForm1 &)> command;
    bool console;
};

const Opening kOpenings[] = {
    {"information", [](TForm1 &f) { f.TermInfoClick(); }, true},
    {"monitor", [](TForm1 &f) { f.ErrClick(); }, true},
    {"reboot", [](TForm1 &f) { f.restartClick(); }, true},
    {"message", [](TForm1 &f) { f.SndMsgClick(); }, true},
    {"remote control", [](TForm1 &f) { f.RemCtrlClick(); }, true},
    {"editor", [](TForm1 &f) { f.BitBtn1Click(); }, false},
};

} // namespace

// The main window at the screen's top-left corner; each dialog as the first
// opening of a run, the remote control taller than the main window.
TEST_F(Placement, FirstOpeningsCentredOverTheMainWindowAndOnTheScreen) {
    ASSERT_EQ(form->frameGeometry().topLeft(), area().topLeft());
    for (const Opening &o : kOpenings) {
        SCOPED_TRACE(o.name);
        console = std::make_unique<TSndTxtForm>(form.get());
        SndTxtForm = console.get();
        console->BeforeConnect = [this] { console->TnEmulVT1->HostName.clear(); };
        QWidget *dialog = o.console ? static_cast<QWidget *>(console.get()) : editor.get();
        const QRect frame = frameWhileOpen([&] { o.command(*form); }, dialog);
        expectInside(frame, area());
        expectCentredAcross(frame, form->frameGeometry(), area());
    }
}

// A dialog closed where the screen no longer shows it (a monitor unplugged,
// a drag past the edge) reopens wholly on the screen.
TEST_F(Placement, ReopeningAfterACloseOffTheScreenComesBackOnIt) {
    const QRect a = area();
    const QPoint offPlaces[] = {a.bottomRight() + QPoint(2000, 1500),
                                a.topLeft() - QPoint(900, 700), a.bottomRight() - QPoint(60, 40)};
    for (const QPoint &off : offPlaces) {
        SCOPED_TRACE(testing::Message() << off.x() << ", " << off.y());
        for (const Opening &o : kOpenings) {
            SCOPED_TRACE(o.name);
            if (!o.console)
                continue; // the editor is centred at every opening
            frameWhileOpen([&] { o.command(*form); }, console.get(), [&] { console->move(off); });
            expectInside(frameWhileOpen([&] { o.command(*form); }, console.get()), a);
        }
        frameWhileOpen([&] { form->N2Click(); }, about.get(), [&] { about->move(off); });
        expectInside(frameWhileOpen([&] { form->N2Click(); }, about.get()), a);
    }
}

// The main window dragged into a corner or partly past an edge: the dialogs
// centred over it still open wholly on the screen.
TEST_F(Placement, MainWindowAtAnEdgeStillOpensDialogsOnTheScreen) {
    const QRect a = area();
    const QSize main = form->frameGeometry().size();
    const QPoint mainPlaces[] = {a.bottomRight() - QPoint(main.width(), main.height()) +
                                     QPoint(1, 1),
                                 a.bottomRight() - QPoint(main.width() / 2, 40),
                                 QPoint(a.left() - main.width() / 2, a.top())};
    for (const QPoint &place : mainPlaces) {
        SCOPED_TRACE(testing::Message() << place.x() << ", " << place.y());
        form->move(place);
        settle();
        console = std::make_unique<TSndTxtForm>(form.get()); // a first opening each time
        SndTxtForm = console.get();
        console->BeforeConnect = [this] { console->TnEmulVT1->HostName.clear(); };
        for (const Opening &o : kOpenings) {
            SCOPED_TRACE(o.name);
            QWidget *dialog = o.console ? static_cast<QWidget *>(console.get()) : editor.get();
            expectInside(frameWhileOpen([&] { o.command(*form); }, dialog), a);
        }
    }
}

// The About box opens at its given place where the screen shows it there.
TEST_F(Placement, AboutBoxAtItsPlace) {
    const QRect frame = frameWhileOpen([&] { form->N2Click(); }, about.get());
    if (area().contains(QRect(QPoint(200, 108), frame.size()))) {
        EXPECT_EQ(frame.topLeft(), QPoint(200, 108));
    } else {
        expectInside(frame, area());
    }
}

// The least move into the area; a frame larger than the area keeps its top
// and left edges (caption and close box) on it.
TEST(PlacementArea, LeastMoveAndTopLeftFirst) {
    const QRect screen(0, 0, 1024, 768);
    const QRect right(1024, -200, 1280, 1024); // a second monitor, higher up
    struct Case {
        QRect frame, area;
        QPoint expected;
    } cases[] = {
        {{100, 50, 240, 365}, screen, {100, 50}},     {{75, -70, 240, 365}, screen, {75, 0}},
        {{-30, 500, 240, 365}, screen, {0, 403}},     {{900, 700, 240, 365}, screen, {784, 403}},
        {{3000, 2000, 240, 365}, screen, {784, 403}}, {{-50, -50, 1100, 800}, screen, {0, 0}},
        {{500, 600, 1100, 300}, screen, {0, 468}},    {{1000, -300, 240, 365}, right, {1024, -200}},
        {{2300, 900, 240, 365}, right, {2064, 459}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x() << ", " << c.frame.y());
        EXPECT_EQ(placement::inside(c.frame, c.area), c.expected);
    }
}
