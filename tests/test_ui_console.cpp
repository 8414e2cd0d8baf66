// The console dialog driven through its handlers, against a scripted endpoint
// on loopback (the dialog's Port is pointed at it before it connects).
#include "console/ConsoleMode.h"
#include "console/Scramble.h"
#include "platform/Text.h"
#include "support/Fakes.h"
#include "support/Wait.h"
#include "ui/MsgForm.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

using platform::w1251;

namespace {

using testwait::waitFor;

// Scripted endpoint: records every byte it receives on its latest connection.
class FakeEndpoint {
  public:
    // Port 0 lets the system pick a free port, so port() has a meaningful value once this
    // constructor has run.
    FakeEndpoint() { server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    // Takes the next connection the dialog makes.
    bool accept() {
        // The wait covers the gap between the dialog starting to dial and the server seeing it;
        // false means the time ran out and the old peer, if there was one, is still in place.
        if (!waitFor([&] { return server.hasPendingConnections(); }))
            return false;
        // Taking a new peer deletes the previous socket, and the readyRead handler tied to it goes
        // too. With `received` emptied next, the transcript holds nothing but the newest
        // connection's bytes, so a test that reconnects starts again from "".
        peer.reset(server.nextPendingConnection());
        received.clear();
        ++connections;
        QObject::connect(peer.get(), &QTcpSocket::readyRead, [this] {
            const QByteArray b = peer->readAll();
            received.append(b.constData(), std::size_t(b.size()));
        });
        return true;
    }
    // Needs an earlier accept(), since `peer` is null until then. The flush hands the bytes to the
    // socket at once instead of leaving them for a later turn of the event loop.
    void say(const std::string &bytes) {
        peer->write(bytes.data(), qint64(bytes.size()));
        peer->flush();
    }
    // Lets the dialog read what was said and answer it.
    bool expect(const std::string &bytes) {
        // Compares the whole transcript since the last accept() or clear(), not just its tail, so
        // a stray or repeated command before the wanted one makes the wait fail. It returns at the
        // first match and therefore says nothing about bytes that arrive later; settle() followed
        // by a comparison covers those.
        return waitFor([&] { return received == bytes; });
    }
    // Used where there is no condition to wait for, above all before checking that nothing was
    // sent. Each of the five rounds handles pending events for at most 20 ms and returns sooner
    // when none are left.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Declared before `peer` so that it is destroyed after it. The server is the Qt parent of the
    // sockets it hands out and would otherwise delete the socket first, leaving `peer` to delete
    // it a second time.
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    std::string received;
    int connections = 0;
};

// Five of the six strings that make up one row of the device list; add() supplies the sixth as an
// empty string. The password is given in its stored, scrambled form.
struct Device {
    std::string name, address, code, model, password;
};

// Fixture that joins the main form, the console dialog and the scripted endpoint. A test sets
// `linkUp` and ConsoleMode before showing the dialog, because the connection is started while it
// opens, then drives handlers and compares what reached `endpoint` or the recording fakes.
class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fills the table with known values before a test scrambles a password. The cast wraps
        // modulo 256, so entry 24 is 90 + 168 = 258, stored as 2; because 7 is odd, the 64 entries
        // are all different.
        for (int i = 0; i < 64; ++i)
            ScrambleTable[std::size_t(i)] = std::uint8_t(0x5A + 7 * i);
        // The data file path lies in this test's own temporary directory, so tests do not share a
        // device list on disk.
        form = std::make_unique<TForm1>((dir.path() + "/codec.dat").toStdString());
        dlg = std::make_unique<TSndTxtForm>(form.get());
        // Code that reaches the dialog through the global pointer gets this test's instance.
        SndTxtForm = dlg.get();
        fake.messageBox.shown.clear();
        // Runs when the dialog is about to connect. The port the dialog chose has to be saved
        // before it is overwritten with the endpoint's, or PortFollowsModelCode would see the
        // redirected one. An empty host name is how a test keeps the link down.
        dlg->BeforeConnect = [this] {
            dialledPort = dlg->TnEmulVT1->Port;
            dlg->TnEmulVT1->HostName = linkUp ? "127.0.0.1" : "";
            dlg->TnEmulVT1->Port = std::to_string(endpoint.port());
        };
    }
    // An open dialog is closed through done() first, as the tests do, and is destroyed before the
    // form it was constructed with.
    void TearDown() override {
        if (dlg->isVisible())
            dlg->done(0);
        dlg.reset();
        form.reset();
    }

    // Appends six strings in the list's field order, which must match the indices used with
    // field() and setField(). It adds to whatever is there, so tests that loop over families clear
    // the list first.
    void add(const Device &d) {
        for (const std::string &s : {d.name, d.address, d.code, d.model, d.password, std::string()})
            form->DeviceList.append(s);
        form->RebuildGrid();
    }
    // One device of the family; opens the dialog in `mode` and waits for the link.
    void openOn(int mode, const std::string &code, const std::string &password = "") {
        // The order matters: the device and the mode have to be in place before show(), which
        // starts the connection.
        add({"Hall", "192.0.2.10", code, "", password});
        ConsoleMode = mode;
        dlg->show();
        // A failed ASSERT leaves this helper but not the calling test, which then carries on and
        // usually fails at its next check.
        ASSERT_TRUE(endpoint.accept());
        ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }));
    }
    // The endpoint's prompt: the first output lets the password go out.
    void prompt() {
        endpoint.say("-> ");
        endpoint.settle();
    }
    // Returns a reference to the live list, so successive calls in a test see the count grow.
    const std::vector<std::string> &messages() { return fake.messageBox.shown; }

    // Declared first and so destroyed last: the platform fakes outlive the form and the dialog
    // that may call them.
    fakes::FakePlatform fake;
    QTemporaryDir dir;
    FakeEndpoint endpoint;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TSndTxtForm> dlg;
    std::string dialledPort;
    bool linkUp = true;
};

// Gives the label's text as a byte string, which is why expected values are built with w1251()
// rather than compared as QString.
std::string caption(QLabel *l) {
    return TSndTxtForm::caption(l);
}

// A key goes to the control that has the focus, as a typed one does.
void keyToFocus(QWidget *window, int key, Qt::KeyboardModifiers mods, bool release = false) {
    QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress, key, mods);
    // The window's own focus widget is used instead of the application's, so the key finds its
    // target even when the test window is not the active one. With no focus widget the window
    // itself gets the event.
    QWidget *focus = window->focusWidget();
    QCoreApplication::sendEvent(focus ? focus : window, &e);
}

// The same, with the focus put on `target` first.
void pressKey(QWidget *target, int key, Qt::KeyboardModifiers mods, bool release = false) {
    target->setFocus();
    keyToFocus(target->window(), key, mods, release);
}

} // namespace

// ---------------------------------------------------------------- link and password

TEST_F(Console, StoredPasswordGoesOutOnceAtFirstOutputThenCommands) {
    // The password is scrambled with the table from SetUp, and the box must show it unscrambled.
    openOn(ModeInfo, "1", ScramblePassword("s3cret"));
    EXPECT_TRUE(dlg->CheckBox1->isChecked());
    EXPECT_FALSE(dlg->Edit2->isEnabled());
    EXPECT_EQ(dlg->Edit2->text(), "s3cret");
    EXPECT_EQ(endpoint.received, ""); // nothing before the endpoint speaks
    endpoint.say("Password: ");
    ASSERT_TRUE(endpoint.expect("s3cret\r\n"));
    // A second output from the endpoint must not send the password again; the full transcript
    // checked below has it once, followed by the command.
    prompt();
    dlg->Button1Click();
    EXPECT_TRUE(endpoint.expect("s3cret\r\nwhoami\r\n"));
}

TEST_F(Console, TickingEmptyBoxReconnectsAndSendsBareLine) {
    openOn(ModeMessage, "0");
    EXPECT_TRUE(dlg->Edit2->isEnabled());
    prompt();
    EXPECT_EQ(endpoint.received, ""); // box clear: no password line
    // Ticking the box drops the current link and dials again, so the test has to accept a second
    // connection, which also empties the transcript.
    dlg->CheckBox1->click();
    EXPECT_FALSE(dlg->Edit2->isEnabled());
    ASSERT_TRUE(endpoint.accept());
    EXPECT_EQ(endpoint.connections, 2);
    ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }));
    prompt();
    // With the box ticked and the password empty, the password line is still sent, as just its
    // line ending.
    EXPECT_TRUE(endpoint.expect("\r\n"));
    dlg->CheckBox1->click();
    EXPECT_TRUE(dlg->Edit2->isEnabled());
}

TEST_F(Console, CommandsBeforeTheLinkIsUpSayNotConnected) {
    linkUp = false;
    add({"Hall", "192.0.2.10", "1", "", ""});
    // Each of the four modes adds one message, which gives the four equal entries compared after
    // the loop.
    for (int mode : {ModeInfo, ModeMonitor, ModeReboot, ModeMessage}) {
        ConsoleMode = mode;
        dlg->show();
        dlg->Edit1->setText("hello");
        dlg->Button1Click();
        // After a successful send the reboot mode closes the dialog, so staying open here shows
        // that the failed send stopped that path.
        EXPECT_TRUE(dlg->isVisible()) << mode; // the reboot question stays
        dlg->done(0);
    }
    EXPECT_EQ(messages(),
              std::vector<std::string>(
                  4, w1251("Не удалось подключиться к устройству по протоколу Telnet!")));
    // The keypad says nothing; a stop on a RealPresence Group meets the link's error.
    dlg->SendRemoteCommand(5);
    EXPECT_EQ(messages().size(), 4u);
    // Row 1 is the first device. Code "2" is the family whose camera moves need an explicit stop,
    // so from here on a stop tries to send and throws.
    form->DeviceList.setField(1, ModelCode, "2");
    EXPECT_THROW(dlg->StopCameraMove(), SocketNotConnected);
    int left = keypad::VK_LEFT;
    EXPECT_THROW(dlg->FormKeyUp(dlg.get(), left, {}), SocketNotConnected);
    // Two stops were tried but one wait is recorded. It belongs to StopCameraMove; a key release
    // sends its stop without a delay, as KeysInEveryModeAndStopOnReleaseForRealPresence confirms
    // with an empty list.
    EXPECT_EQ(fake.sleeper.waits, std::vector<int>{400});
}

TEST_F(Console, EnterInATextBoxClicksNothing) {
    // The dead link serves as a detector: if Enter reached Button1Click, a "not connected" message
    // would appear.
    linkUp = false;
    add({"Hall", "192.0.2.10", "1", "", ""});
    EXPECT_EQ(
        dlg->Edit2->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, dlg->Edit2),
        '*');
    for (int mode : {ModeReboot, ModeMessage}) {
        ConsoleMode = mode;
        dlg->show();
        dlg->Edit1->setText("hello");
        for (QLineEdit *edit : {dlg->Edit1, dlg->Edit2}) {
            // Return is sent straight to each edit. A QDialog normally turns an Enter its child
            // leaves unhandled into a click on the default button, and that is what must not
            // happen here.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
            QCoreApplication::sendEvent(edit, &enter);
        }
        EXPECT_TRUE(messages().empty()) << mode; // Button1Click would have said "not connected"
        dlg->done(0);
    }
}

TEST_F(Console, PortFollowsModelCode) {
    linkUp = false;
    // The port is read from `dialledPort`, saved in BeforeConnect before the redirection, so the
    // check works although nothing is connected.
    for (auto [code, port] : {std::pair{"0", "23"}, {"1", "23"}, {"2", "24"}}) {
        form->DeviceList.clear();
        add({"Hall", "192.0.2.10", code, "", ""});
        ConsoleMode = ModeInfo;
        dlg->show();
        EXPECT_EQ(dialledPort, port) << code;
        dlg->done(0);
    }
}

TEST_F(Console, PasswordStoredScrambledOnlyWhenTicked) {
    linkUp = false;
    add({"Hall", "192.0.2.10", "1", "", ScramblePassword("old")});
    ConsoleMode = ModeInfo;
    dlg->show();
    // The device has a stored password, so the dialog opens ticked and this click clears the box.
    dlg->CheckBox1->click(); // clear: the box may be edited, nothing stored
    dlg->Edit2->setText("new");
    dlg->done(0);
    EXPECT_EQ(form->DeviceList.field(1, Password), ScramblePassword("old"));
    dlg->show(); // the box shows the stored one again, ticked
    EXPECT_EQ(dlg->Edit2->text(), "old");
    dlg->CheckBox1->click();
    dlg->Edit2->setText("new");
    // Ticking again is what makes the edited text count: the same "new" was dropped above when the
    // dialog closed with the box clear.
    dlg->CheckBox1->click();
    dlg->done(0);
    EXPECT_EQ(form->DeviceList.field(1, Password), ScramblePassword("new"));
    dlg->show();
    dlg->CheckBox1->click();
    dlg->Edit2->clear();
    dlg->CheckBox1->click();
    dlg->done(0);
    EXPECT_EQ(form->DeviceList.field(1, Password), ""); // an empty ticked box removes it
}

TEST_F(Console, LineBreaksNeverReachTheEndpoint) {
    // A stored password that unscrambles to two lines is refused once, with a note.
    openOn(ModeMessage, "1", ScramblePassword("pw\r\nreboot now"));
    // The first prompt triggers the refusal; the second checks that it is not repeated, hence one
    // message and an empty transcript.
    prompt();
    prompt();
    EXPECT_EQ(endpoint.received, "");
    EXPECT_EQ(messages().size(), 1u);
    {
        // With signals blocked, the handler that refuses typed line breaks does not see this text,
        // so the check made at sending time is tested by itself.
        QSignalBlocker programmatic(dlg->Edit1); // as if set by the program, not typed
        dlg->Edit1->setText("hi\nreboot now");
    }
    dlg->Button1Click();
    endpoint.settle();
    EXPECT_EQ(endpoint.received, "");
    // The password note and the refused send make two messages; the two refused insertions below
    // bring the total to four.
    EXPECT_EQ(messages().size(), 2u);
    // Typing or pasting a line break or a character without a Windows-1251 form is refused.
    dlg->Edit1->setText("ok");
    dlg->Edit1->insert("a\nb");
    EXPECT_EQ(dlg->Edit1->text(), "ok");
    // The euro sign has a code page byte but the second character does not, and the insertion is
    // refused as a whole, so not even the euro sign stays.
    dlg->Edit1->insert(QString::fromUtf8("\xE2\x82\xAC\xE4\xB8\xAD")); // euro sign fits, CJK not
    EXPECT_EQ(dlg->Edit1->text(), "ok");
    EXPECT_EQ(messages().size(), 4u);
}

// ---------------------------------------------------------------- modes

TEST_F(Console, MessageModeSendsShowpopupUnescaped) {
    openOn(ModeMessage, "0");
    prompt();
    // The edit's preset text and an empty text send nothing. The preset is matched exactly: a
    // lower-case first letter or a trailing space makes it an ordinary message. Quotes inside the
    // text go out as typed.
    struct Case {
        const char *typed;
        std::string sent;
    } cases[] = {
        {"English only!!!", ""},
        {"", ""},
        {"english only!!!", "showpopup \"english only!!!\"\r\n"},
        {"English only!!! ", "showpopup \"English only!!! \"\r\n"},
        {"say \"hi\"", "showpopup \"say \"hi\"\"\r\n"},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty transcript, and settle() is used instead of expect()
        // because some cases must send nothing.
        endpoint.received.clear();
        dlg->Edit1->setText(QString::fromUtf8(c.typed));
        dlg->Button1Click();
        endpoint.settle();
        EXPECT_EQ(endpoint.received, c.sent) << c.typed;
    }
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(dlg->Edit1->isVisible());
    EXPECT_EQ(dlg->TnEmulVT1->y(), 100);
}

TEST_F(Console, RebootSendsThenClosesAfterTheMessage) {
    openOn(ModeReboot, "1");
    EXPECT_EQ(caption(dlg->Label2), w1251("Перезагрузить Hall?"));
    EXPECT_EQ(dlg->Button1->text(), QString::fromUtf8("Да"));
    prompt();
    dlg->Button1Click();
    // The endpoint must receive the command even though the dialog closes and drops the link right
    // afterwards.
    EXPECT_TRUE(endpoint.expect("reboot now\r\n"));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              w1251("Время перезагрузки устройства составит примерно 2 мин")});
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->Connected());
    // Closing must also put the question label's colour back to the default, or the next mode
    // would inherit it.
    EXPECT_EQ(dlg->Label2->palette().color(QPalette::WindowText),
              QPalette().color(QPalette::WindowText));
}

TEST_F(Console, InfoFillsCaptionsModelTextHintAndClipboard) {
    openOn(ModeInfo, "1");
    form->DeviceList.setField(1, Name, "Hall");
    EXPECT_EQ(dlg->size(), QSize(254, 184));
    // "В буфер" before any reply: the bare captions.
    dlg->Button2Click();
    ASSERT_EQ(fake.clipboard.texts.size(), 1u);
    // Captions without values are copied as they are, with the device name on the first line and a
    // CRLF after each line.
    EXPECT_EQ(fake.clipboard.texts[0],
              "Hall\r\n" + w1251("Модель: \r\nСерийный номер: \r\n") + w1251("Версия ПО: \r\n"));
    EXPECT_EQ(fake.keyboardLayout.loads,
              (std::vector<std::pair<std::string, unsigned>>{{"00000419", 1}, {"00000409", 1}}));
    EXPECT_TRUE(dlg->isVisible());

    prompt();
    dlg->Button1Click();
    ASSERT_TRUE(endpoint.expect("whoami\r\n"));
    // Taken before the reply, so that later checks can demand exactly one " HDX 7000" appended,
    // however often the reply arrives.
    const std::string hintBefore = form->gridHint();
    endpoint.say("Model:" + std::string(15, ' ') + "HDX 7000\r\nSerial Number: 8210ABC\n" +
                 "Software Version: 3.1.2\nBuild");
    // The reply causes no answer to the endpoint, so the wait is on the stored model text instead
    // of the transcript.
    ASSERT_TRUE(waitFor([&] { return form->DeviceList.field(1, ModelText) == "HDX 7000"; }));
    // The first letters of these three captions are Latin M, C and B, while the clipboard text
    // above uses Cyrillic ones. Retyping either string with the other alphabet breaks the
    // comparison although it looks the same.
    EXPECT_EQ(caption(dlg->Label1), w1251("Mодель:") + std::string(22, ' ') + "HDX 7000");
    EXPECT_EQ(caption(dlg->LabVidErrRecieve), w1251("Cерийный номер:") + " 8210ABC");
    EXPECT_EQ(caption(dlg->LabVidErrTrans), w1251("Bерсия ПО:") + std::string(13, ' ') + " 3.1.2");
    EXPECT_EQ(form->gridHint(), hintBefore + " HDX 7000");
    // No row was ever selected: the hint stays off until the first selection.
    EXPECT_FALSE(form->gridHintOn());
    EXPECT_TRUE(form->StringGrid1->toolTip().isEmpty());

    // A reply cut after its first marker does not erase the stored model.
    // Each reply is waited for until the dialog has shown it: one read that
    // took both would be another reply (wine hands data over late).
    const std::string full = caption(dlg->Label1);
    // This reply has the model marker but none of the markers after it. The caption changes, which
    // is what the next line waits for, while the stored model and the grid hint must stay.
    endpoint.say("\r\nModel:      ");
    ASSERT_TRUE(waitFor([&] { return caption(dlg->Label1) != full; }));
    EXPECT_EQ(form->DeviceList.field(1, ModelText), "HDX 7000");
    EXPECT_EQ(form->gridHint(), hintBefore + " HDX 7000");

    // The same reply again does not grow the hint.
    endpoint.say("Model:" + std::string(15, ' ') + "HDX 7000\r\nSerial Number: 8210ABC\n" +
                 "Software Version: 3.1.2\nBuild");
    ASSERT_TRUE(waitFor([&] { return caption(dlg->Label1) == full; }));
    endpoint.settle();
    EXPECT_EQ(form->gridHint(), hintBefore + " HDX 7000");
}

TEST_F(Console, MonitorLoopsPerReplyAndStopsWithoutStatistics) {
    const std::string stats = "tar:16 K rar:16 K tvr:48 K\r\ntvru:42 K rvru:43 K tvfr:29\r\n"
                              "tvpl:0 rvpl:1 tvj:4 ms\r\ntapl:0 rapl:2 taj:1 ms\r\n";
    // The second value is how many new requests one statistics reply sets off. After two replies
    // the endpoint has seen 1 + 2 × 1 = 3 requests for code "1" and 1 + 2 × 2 = 5 for code "2".
    for (auto [code, perReply] : {std::pair{"1", 1}, {"2", 2}}) {
        SCOPED_TRACE(code);
        form->DeviceList.clear();
        openOn(ModeMonitor, code);
        EXPECT_FALSE(dlg->Button2->isVisible());
        prompt();
        dlg->Button1Click();
        EXPECT_FALSE(dlg->Button1->isVisible());
        ASSERT_TRUE(endpoint.expect("advnetstats\r\n"));
        std::string want = "advnetstats\r\n";
        for (int round = 0; round < 2; ++round) {
            endpoint.say(stats);
            for (int i = 0; i < perReply; ++i)
                want += "advnetstats\r\n";
            ASSERT_TRUE(endpoint.expect(want));
        }
        // The 43 K is the rvru field; tvru holds 42 K, so mixing up the two directions would show.
        EXPECT_EQ(caption(dlg->LabVidErrRecieve),
                  w1251("Видео приём:") + std::string(10, ' ') + "43 K");
        EXPECT_EQ(caption(dlg->LabVER), "1");
        // A reply without statistics ends the loop. Nothing is expected in return, so the endpoint
        // settles before the transcript is compared with the unchanged `want`.
        endpoint.say("-> no call\r\n");
        endpoint.settle();
        EXPECT_EQ(endpoint.received, want);
        dlg->done(0);
    }
}

// ---------------------------------------------------------------- keypad

TEST_F(Console, KeypadCommandsPerFamily) {
    struct Case {
        std::string code;
        std::vector<std::string> sent; // Vid5, VidMute, VidMax, LeftBtn
    } cases[] = {
        {"0",
         {"preset near go 5\r\n", "mute near toggle\r\n", "button zoom+\r\n", "button left\r\n"}},
        {"1", {"preset near go 5\r\n", "button mute\r\n", "button zoom+\r\n", "button left\r\n"}},
        {"2",
         {"preset near go 5\r\n", "mute near toggle\r\n", "camera near move zoom+\r\n",
          "camera near move left\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        form->DeviceList.clear();
        // No prompt follows, so the one-time mute query, which waits for the first output, stays
        // out of the transcripts below.
        openOn(ModeRemote, c.code, ScramblePassword("pw"));
        EXPECT_EQ(dlg->VidSplitScr->isVisible(), c.code == "1");
        EXPECT_TRUE(dlg->Vid0->isVisible());
        // First press before any output: the password goes out first.
        dlg->Vid5Click();
        dlg->VidMuteClick();
        dlg->VidMaxClick();
        dlg->LeftBtnClick();
        // The password stands once at the front although four commands follow, so the first press
        // sends it and later ones do not repeat it.
        std::string want = "pw\r\n";
        for (const std::string &s : c.sent)
            want += s;
        ASSERT_TRUE(endpoint.expect(want));
        dlg->done(0);
    }
}

TEST_F(Console, KeypadLayout) {
    linkUp = false;
    add({"Hall", "192.0.2.10", "1", "", ""});
    ConsoleMode = ModeRemote;
    dlg->show();
    EXPECT_EQ(dlg->size(), QSize(234, 339));
    EXPECT_EQ(dlg->focusWidget(), dlg->Vid0);
    // Plain is 11 pixels and normal weight; Bold and Digit are both 13 pixels and bold, and Digit
    // is also underlined. The loop below turns these into font checks.
    enum Font { Plain, Bold, Digit };
    struct Control {
        QWidget *w;
        QRect place;
        const char *text, *hint;
        Font font;
    } controls[] = {
        {dlg->Vid1, {20, 95, 35, 25}, "1", "", Digit},
        {dlg->Vid5, {70, 130, 35, 25}, "5", "", Digit},
        {dlg->Vid9, {120, 165, 35, 25}, "9", "", Digit},
        {dlg->VidMin, {20, 200, 35, 25}, "-", "Отдалить вид", Bold},
        {dlg->Vid0, {70, 200, 35, 25}, "0", "", Digit},
        {dlg->VidMax, {120, 200, 35, 25}, "+", "Приблизить вид", Bold},
        {dlg->UpBtn, {70, 230, 35, 25}, "/\\", "", Plain},
        {dlg->LeftBtn, {20, 265, 35, 25}, "<--", "", Plain},
        {dlg->DownBtn, {70, 265, 35, 25}, "\\/", "", Plain},
        {dlg->RightBtn, {120, 265, 35, 25}, "-->", "", Plain},
        {dlg->VidMute, {70, 60, 35, 25}, "", "Закрыть/открыть микрофон видеотерминала", Plain},
        {dlg->VidAudio, {188, 60, 35, 25}, "", "Выключить/включить аудио от видеотерминала", Plain},
        {dlg->VidAudioMinus, {180, 85, 25, 15}, "-", "Уменьшить громкость звука", Bold},
        {dlg->VidAudioPlus, {205, 85, 25, 15}, "+", "Увеличить громкость звука", Bold},
        {dlg->VidPip,
         {188, 140, 35, 25},
         "PIP",
         "Показать/скрыть PIP (картинка-в-картинке) если включено \"отоброжать собственное "
         "видео\" в настройках видеотерминала",
         Bold},
        {dlg->VidSplitScr,
         {188, 170, 35, 25},
         "",
         "Включить/выключить разделение экрана на устройстве (если поддерживается "
         "видеотерминалом)",
         Plain},
        {dlg->VidContent, {188, 230, 35, 25}, "", "Включить/выключить передачу контента", Plain},
        {dlg->GroupBox1, {175, 40, 3, 255}, "", "", Plain},
    };
    for (const Control &c : controls) {
        SCOPED_TRACE(c.w->objectName().toStdString());
        EXPECT_TRUE(c.w->isVisible());
        EXPECT_EQ(c.w->geometry(), c.place);
        EXPECT_EQ(c.w->toolTip(), QString::fromUtf8(c.hint));
        EXPECT_FALSE(c.w->focusPolicy() & Qt::TabFocus); // outside the Tab order
        // GroupBox1 is in the table for its place and visibility but is no button, so the cast
        // yields null and the text and font checks are skipped for it.
        if (auto *b = qobject_cast<QAbstractButton *>(c.w)) {
            EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(b->font().pixelSize(), c.font == Plain ? 11 : 13);
            EXPECT_EQ(b->font().bold(), c.font != Plain);
            EXPECT_EQ(b->font().underline(), c.font == Digit);
            EXPECT_EQ(b->font().family(), "Tahoma");
        }
    }
    for (auto [label, place, text] : {std::tuple{dlg->LabelAudio, QPoint(180, 45), "Громкость"},
                                      {dlg->LabVolLvl, QPoint(180, 60), ""},
                                      {dlg->LabelScreen, QPoint(190, 120), "Экран"},
                                      {dlg->LabelContent, QPoint(185, 210), "Контент"}}) {
        EXPECT_EQ(label->pos(), place) << text;
        EXPECT_EQ(label->text(), QString::fromUtf8(text));
    }
    // VidMute and pswShowBtn have the same group index, so putting one down raises the other;
    // TwoStateButtonsFlipOnClickNotOnKeys relies on this.
    EXPECT_EQ(dlg->VidMute->GroupIndex, 1);
    EXPECT_EQ(dlg->pswShowBtn->GroupIndex, 1);
    EXPECT_EQ(dlg->VidAudio->GroupIndex, 2);
    EXPECT_EQ(dlg->VidSplitScr->GroupIndex, 3);
    EXPECT_EQ(dlg->VidContent->GroupIndex, 4);
    // Closing hides the keypad but never LabVolLvl.
    dlg->done(0);
    ConsoleMode = ModeInfo;
    dlg->show();
    EXPECT_FALSE(dlg->Vid0->isVisible());
    EXPECT_TRUE(dlg->LabVolLvl->isVisible());
}

TEST_F(Console, TwoStateButtonsFlipOnClickNotOnKeys) {
    openOn(ModeRemote, "1");
    // The first click puts the button down and sends volume 0; the second raises it and sends
    // volume 30.
    dlg->VidAudio->click();
    dlg->VidAudio->click();
    dlg->VidSplitScr->click();
    ASSERT_TRUE(endpoint.expect("volume set 0\r\nvolume set 30\r\ndualmonitor no\r\n"));
    // setDown() changes the state without sending a command: the transcript is cleared right after
    // it, and just the volume step is expected.
    dlg->VidAudio->setDown(true);
    endpoint.received.clear();
    dlg->VidAudioPlus->click();
    ASSERT_TRUE(endpoint.expect("volume up\r\n"));
    // Raising the volume also lifts the audio button, since the sound is no longer off.
    EXPECT_FALSE(dlg->VidAudio->Down());
    // Numeric-keypad divide clicks VidMute without flipping it.
    endpoint.received.clear();
    pressKey(dlg->Vid0, Qt::Key_Slash, Qt::KeypadModifier);
    ASSERT_TRUE(endpoint.expect("button mute\r\n"));
    EXPECT_FALSE(dlg->VidMute->Down());
    // VidMute and pswShowBtn share a group; all may be up.
    dlg->pswShowBtn->click();
    EXPECT_EQ(dlg->Edit2->echoMode(), QLineEdit::Normal);
    // Putting VidMute down releases pswShowBtn through their common group; raising it again does
    // not put pswShowBtn back, so both end up released.
    dlg->VidMute->setDown(true);
    EXPECT_FALSE(dlg->pswShowBtn->Down());
    dlg->VidMute->setDown(false);
    EXPECT_FALSE(dlg->pswShowBtn->Down());
}

TEST_F(Console, KeysInEveryModeAndStopOnReleaseForRealPresence) {
    // The message mode is used on purpose: the keypad buttons are hidden there, yet the keys still
    // drive the camera.
    openOn(ModeMessage, "2");
    prompt();
    // Through the preview, whichever control has the key.
    pressKey(dlg->Edit1, Qt::Key_5, Qt::KeypadModifier);
    pressKey(dlg->Edit1, Qt::Key_5, Qt::NoModifier); // main keyboard: nothing
    pressKey(dlg->Button1, Qt::Key_Left, Qt::NoModifier);
    pressKey(dlg->Button1, Qt::Key_Left, Qt::NoModifier); // repeat
    // Two presses gave two moves, but the single release gives a single stop.
    pressKey(dlg->Button1, Qt::Key_Left, Qt::NoModifier, true);
    pressKey(dlg->Edit1, Qt::Key_Plus, Qt::KeypadModifier);
    pressKey(dlg->Edit1, Qt::Key_Plus, Qt::KeypadModifier, true);
    // On the checkbox a pressed arrow only moves the focus; its release, wherever
    // the focus went, still stops.
    pressKey(dlg->CheckBox1, Qt::Key_Down, Qt::NoModifier);
    EXPECT_NE(dlg->focusWidget(), dlg->CheckBox1);
    // pressKey() would first put the focus back on the checkbox, so the release goes to whatever
    // has the focus now. It sends a stop although the press sent no move, which accounts for the
    // last stop in the list.
    keyToFocus(dlg.get(), Qt::Key_Down, Qt::NoModifier, true);
    EXPECT_TRUE(endpoint.expect("preset near go 5\r\ncamera near move left\r\n"
                                "camera near move left\r\ncamera near move stop\r\n"
                                "camera near move zoom+\r\ncamera near move stop\r\n"
                                "camera near move stop\r\n"));
    EXPECT_TRUE(fake.sleeper.waits.empty());
    // A mouse click on a camera button: the move, then the stop 400 ms later.
    dlg->done(0);
    // Reopening dials again, so the new connection has to be accepted before the mouse part.
    ConsoleMode = ModeRemote;
    dlg->show();
    ASSERT_TRUE(endpoint.accept());
    ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }));
    endpoint.received.clear();
    const QPointF at(5, 5);
    // Real press and release events are sent because click() would not deliver the mouse release
    // that triggers the stop.
    QMouseEvent press(QEvent::MouseButtonPress, at, dlg->VidMax->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, dlg->VidMax->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg->VidMax, &press);
    QCoreApplication::sendEvent(dlg->VidMax, &release);
    EXPECT_TRUE(endpoint.expect("camera near move zoom+\r\ncamera near move stop\r\n"));
    EXPECT_EQ(fake.sleeper.waits, std::vector<int>{400});
}

TEST_F(Console, NoStopOnReleaseForOtherFamilies) {
    openOn(ModeRemote, "1");
    prompt(); // the one-time mute query goes out at the first output
    ASSERT_TRUE(endpoint.expect("mute near get\r\n"));
    pressKey(dlg->Vid0, Qt::Key_Left, Qt::NoModifier);
    pressKey(dlg->Vid0, Qt::Key_Left, Qt::NoModifier, true);
    // The mouse-up handler is called directly: for this family it must neither send a stop nor
    // wait.
    dlg->LeftBtnMouseUp();
    EXPECT_TRUE(endpoint.expect("mute near get\r\nbutton left\r\n"));
    // expect() returned as soon as the text matched, so a late stop command would go unnoticed
    // without this pause and the second comparison.
    endpoint.settle();
    EXPECT_EQ(endpoint.received, "mute near get\r\nbutton left\r\n");
    EXPECT_TRUE(fake.sleeper.waits.empty());
}

TEST_F(Console, MuteStateAndVolumeFromReplies) {
    // Each family words its reply differently. For code "1", UNMUTED contains MUTED, so the match
    // has to tell the bracketed word from the longer one.
    struct Case {
        std::string code, reply;
        bool down;
    } cases[] = {
        {"0", "MuteMic on\r\n", true},        {"0", "MuteMic off\r\n", false},
        {"1", "mute near [MUTED]\r\n", true}, {"1", "mute near UNMUTED\r\n", false},
        {"2", "mute near on\r\n", true},      {"2", "mute near off\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code + " " + c.reply);
        form->DeviceList.clear();
        openOn(ModeRemote, c.code);
        prompt();
        ASSERT_TRUE(endpoint.expect("mute near get\r\n"));
        // The button starts in the opposite state, so the final state can come from the reply
        // alone.
        dlg->VidMute->setDown(!c.down);
        // The volume line follows the mute line, so once the label shows 24 the mute reply has
        // arrived as well.
        endpoint.say(c.reply + "volume 24\r\n");
        ASSERT_TRUE(waitFor([&] { return caption(dlg->LabVolLvl) == "24"; }));
        EXPECT_EQ(endpoint.received, "mute near get\r\n"); // asked once per opening
        EXPECT_EQ(dlg->VidMute->Down(), c.down);
        EXPECT_EQ(dlg->VidMute->toolTip(),
                  QString::fromUtf8(c.down ? "Микрофон ОТКЛЮЧЕН" : "Микрофон ВКЛЮЧЕН"));
        dlg->done(0);
        EXPECT_EQ(caption(dlg->LabVolLvl), "");
        EXPECT_FALSE(dlg->VidMute->Down());
    }
}

// ---------------------------------------------------------------- close and reopen

TEST_F(Console, CloseResetsSoTheNextModeShowsNothingOfTheLast) {
    linkUp = false;
    add({"Hall", "192.0.2.10", "1", "", ""});
    // The remote mode comes first because it shows the controls that later modes must hide, and
    // code "1" adds VidSplitScr to them.
    ConsoleMode = ModeRemote;
    dlg->show();
    const QPoint firstPos = dlg->pos();
    EXPECT_TRUE(dlg->VidSplitScr->isVisible());
    dlg->move(firstPos + QPoint(10, 10));
    dlg->done(0);
    EXPECT_EQ(dlg->width(), 177);
    EXPECT_EQ(dlg->Edit1->text(), "English only!!!");
    EXPECT_EQ(dlg->Button2->text(), QString::fromUtf8("Нет"));
    EXPECT_EQ(dlg->Button2->pos(), QPoint(90, 52));

    ConsoleMode = ModeInfo;
    dlg->show();
    // Later openings keep the place where the screen has room for the dialog
    // (the minimal platform's 240 x 320 screen has none).
    const QRect kept(firstPos + QPoint(10, 10), dlg->frameGeometry().size());
    if (dlg->screen()->availableGeometry().contains(kept)) {
        EXPECT_EQ(dlg->pos(), kept.topLeft());
    }
    // The element type is spelled out because the pointers are to different widget classes and no
    // common type could be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{
             dlg->Vid0, dlg->Vid9, dlg->VidMute, dlg->VidAudio, dlg->VidSplitScr, dlg->VidContent,
             dlg->VidPip, dlg->GroupBox1, dlg->LabelAudio, dlg->LeftBtn, dlg->LabAudErrRecieve,
             dlg->LabVER, dlg->Edit1})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_EQ(dlg->Label1->palette().color(QPalette::WindowText),
              QPalette().color(QPalette::WindowText));
    EXPECT_TRUE(dlg->Button2->isVisible());
    dlg->done(0);

    ConsoleMode = ModeMessage;
    dlg->show();
    for (QWidget *w : std::initializer_list<QWidget *>{dlg->LabVidErrRecieve, dlg->LabVidErrTrans,
                                                       dlg->Button2, dlg->Vid0})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_TRUE(dlg->Edit1->isVisible());
    // The size must be the message mode's own, with nothing left of the sizes used by the remote
    // and info modes.
    EXPECT_EQ(dlg->size(), QSize(177, 202));
}

// ---------------------------------------------------------------- main-window commands

TEST_F(Console, OpenConsoleChecksTheListAndTheProbe) {
    int probes = 0;
    bool reachable = false;
    // Replaces the reachability check, so no network is used, and counts the calls to show which
    // commands get that far.
    form->Probe = [&](const std::string &address) {
        ++probes;
        EXPECT_EQ(address, "192.0.2.10");
        return reachable;
    };
    form->TermInfoClick(); // empty list: nothing at all
    form->SndMsgClick();
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(messages().empty());

    for (int i = 0; i < 6; ++i)
        add({"Hall", "192.0.2.10", "1", "", ""});
    form->ErrClick();
    // The mode is already set when the probe fails, so a failed command leaves ConsoleMode changed
    // although no dialog opens.
    EXPECT_EQ(ConsoleMode, ModeMonitor);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(messages(), std::vector<std::string>{w1251("Не удалось подключиться к устройству!")});
    EXPECT_EQ(form->label2Text(), w1251("Всего устройств: ") + "6");

    linkUp = false;
    reachable = true;
    bool shown = false;
    form->SpeedButton1->setChecked(true); // stay on top
    // VidClick() opens the dialog modally and does not return until it is closed. The timer fires
    // inside that inner event loop, records the state and closes the dialog; without it the test
    // would hang.
    QTimer::singleShot(0, [&] {
        shown = dlg->isVisible() && dlg->isModal() &&
                dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
                dlg->windowTitle() == QString::fromUtf8("Переключение видов/слайды");
        dlg->done(0);
    });
    form->VidClick();
    EXPECT_TRUE(shown);
    EXPECT_EQ(ConsoleMode, ModeRemote);
    EXPECT_EQ(form->label2Text(), w1251("Всего устройств: ") + "6");

    // Code "2" refuses the message mode before anything else happens: ConsoleMode keeps its remote
    // value, and the probe count stays at the two made by ErrClick and VidClick.
    form->DeviceList.setField(1, ModelCode, "2");
    form->SndMsgClick();
    EXPECT_EQ(ConsoleMode, ModeRemote);
    EXPECT_EQ(messages().back(),
              w1251("Данная функция доступна для кодеков серии RPG только через Web-интерфейс."));
    EXPECT_EQ(probes, 2);
}
