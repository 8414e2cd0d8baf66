// The console dialog over SSH against Debian's sshd in a network namespace of
// the test's own: the host-key dialogs answered as a user answers them, each
// mode's bytes as the endpoint heard them, a refused password.
#include "console/ConsoleMode.h"
#include "console/KnownHosts.h"
#include "console/Scramble.h"
#include "platform/Text.h"
#include "support/Fakes.h"
#include "support/Sshd.h"
#include "support/TelnetFixture.h"
#include "support/Wait.h"
#include "ui/HostKeyDialogs.h"
#include "ui/MsgForm.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <memory>
#include <string>

using platform::w1251;
using testwait::waitFor;

namespace {

// A dialog the test answers: which, and with which button; what it showed.
struct Answer {
    Answer(std::string d, std::string b) : dialog(std::move(d)), button(std::move(b)) {}
    // Both are Qt object names, not captions, so the answers do not depend on the language of the
    // dialogs.
    std::string dialog, button;
    bool seen = false;
    std::string text; // UTF-8
    bool onScreen = false, overConsole = false;
};

// Clicks the button once the dialog shows, as a user would.
void answerWhenShown(Answer &a, QWidget *console) {
    // Polling works because a timer keeps firing inside the nested event loop of a modal dialog.
    // The lambda holds `a` by reference, so the Answer has to live until the dialog has been seen.
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &a, console] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->objectName() != QString::fromStdString(a.dialog))
                continue;
            // Everything is recorded before the click, since the click may close the dialog and
            // destroy it.
            a.seen = true;
            if (auto *box = qobject_cast<QMessageBox *>(w))
                a.text = box->text().toStdString();
            a.onScreen = w->screen()->availableGeometry().contains(w->frameGeometry());
            a.overConsole = w->parentWidget() == console;
            if (auto *b = w->findChild<QAbstractButton *>(QString::fromStdString(a.button)))
                b->click();
            // The timer is deleted later, not at once, because this code runs inside its own
            // signal. Returning here also matters: after the click, other widgets in the copied
            // list may be gone.
            poll->deleteLater();
            return;
        }
    });
    poll->start(20);
}

// The event loop turned for `ms`, for what must not happen meanwhile.
void settle(int ms) {
    // The condition is never true, so the wait runs for its full time while events are still
    // handled.
    waitFor([] { return false; }, ms);
}

sshd::Variant at(const std::string &address) {
    sshd::Variant v;
    v.address = address;
    return v;
}

// Members are destroyed in reverse order, so the fake platform outlives the windows, and the
// settings folder, being a base, outlives them all. The dialog is built on the form and therefore
// goes first.
class ConsoleSsh : public ::testing::Test, protected testcli::SettingsFolder {
  protected:
    // The same start and step with which SetUp fills ScrambleTable; change both together.
    ConsoleSsh() : SettingsFolder(0x11, 3) {}

    void SetUp() override {
        // This process's own network: port 22 is ours.
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0 || !netns::loopbackUp())
            GTEST_SKIP() << "needs root to create a network namespace";
        // Entry 0 is 0x11, entry 1 is 0x14 and entry 63 is 0x11 + 189 = 206, so every value fits a
        // byte. The table is filled before add() scrambles a password.
        for (int i = 0; i < 64; ++i)
            ScrambleTable[std::size_t(i)] = std::uint8_t(0x11 + 3 * i);
        form = std::make_unique<TForm1>((dir.path() + "/codec.dat").toStdString());
        dlg = std::make_unique<TSndTxtForm>(form.get());
        SndTxtForm = dlg.get();
    }
    void TearDown() override {
        // The pointer is null when SetUp skipped: GoogleTest calls TearDown even then.
        if (dlg && dlg->isVisible())
            dlg->done(0);
        dlg.reset();
        form.reset();
    }
    void add(const std::string &address, const std::string &code, const std::string &password,
             const std::string &reserved = "ssh") {
        // Six strings make one device, in this order: name, address, model code, model text,
        // scrambled password, reserved. The model text starts empty, so a test can see it being
        // filled in. The reserved field picks the connection, SSH unless the caller says
        // otherwise.
        for (const std::string &s : {std::string("Hall"), address, code, std::string(),
                                     ScramblePassword(password), reserved})
            form->DeviceList.append(s);
        form->RebuildGrid();
    }
    void open(int mode) {
        // The mode is set before the dialog shows, and old messages are dropped, so messages()
        // holds only what this opening said.
        ConsoleMode = mode;
        fake.messageBox.shown.clear();
        dlg->show();
    }
    void close() {
        dlg->done(0);
        // Gives the events left by the closing time to run before the same dialog object is opened
        // again.
        settle(100);
    }
    static std::string knownHosts() { return spawned::readFile(knownhosts::defaultPath()); }
    const std::vector<std::string> &messages() { return fake.messageBox.shown; }

    fakes::FakePlatform fake;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TSndTxtForm> dlg;
};

} // namespace

// First use: cancel sends nothing, "once" connects without storing, "remember"
// stores; then a changed key: refused, replaced only after the confirmation.
TEST_F(ConsoleSsh, HostKeyDialogsAsACarefulClientAsks) {
    sshd::Server server(at("127.0.0.70"));
    ASSERT_EQ(server.start(), "");
    add("127.0.0.70", "2", sshd::kPassword);
    // The answer is armed before the dialog opens. Waiting for `a.seen` also keeps the local
    // Answer alive for as long as the poll needs it.
    const auto firstUse = [&](const char *button) {
        Answer a{hostkeydialog::kFirstUseName, button};
        answerWhenShown(a, dlg.get());
        open(ModeInfo);
        EXPECT_TRUE(waitFor([&] { return a.seen; }, 20000)) << button;
        EXPECT_NE(a.text.find(server.fingerprint()), std::string::npos) << a.text;
        EXPECT_NE(a.text.find("ssh-ed25519"), std::string::npos);
        EXPECT_NE(a.text.find("127.0.0.70"), std::string::npos);
        EXPECT_TRUE(a.onScreen);
        EXPECT_TRUE(a.overConsole);
    };

    firstUse("cancel");
    // Half a second in which a connection made in spite of the cancel would show up in the checks
    // below.
    settle(500);
    EXPECT_FALSE(dlg->Connected());
    EXPECT_EQ(server.heard(), "");
    EXPECT_EQ(server.log().find("Accepted"), std::string::npos);
    EXPECT_EQ(knownHosts(), "");
    close();

    firstUse("once");
    ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }, 20000));
    dlg->Button1Click();
    // add() left this field empty, so the wait ends only when the model has been written into the
    // list.
    ASSERT_TRUE(waitFor([&] { return form->DeviceList.field(1, ModelText) == "Group 500"; }));
    EXPECT_EQ(server.heard(), "whoami\r\n");
    // Still empty after "once", which is why the next opening must ask again.
    EXPECT_EQ(knownHosts(), "");
    close();

    firstUse("remember");
    ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }, 20000));
    EXPECT_EQ(knownHosts(), server.knownHostsLine());
    close();
    // Known now: no question.
    open(ModeInfo);
    // No answer is armed here: a question would stay open and this wait would run out.
    ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }, 20000));
    close();

    // The device replaced.
    const std::string stored = knownHosts(), was = server.fingerprint();
    // From here on the server shows another key, so its old fingerprint and the stored line had to
    // be copied first.
    ASSERT_EQ(server.restart(), "");
    const auto changed = [&](const char *warningButton, const char *confirmButton) {
        Answer warning{hostkeydialog::kChangedName, warningButton};
        Answer confirm{hostkeydialog::kReplaceName, confirmButton};
        answerWhenShown(warning, dlg.get());
        // An empty button name means that no second dialog is expected. A poll armed for it would
        // never end and would outlive the local `confirm`.
        if (*confirmButton)
            answerWhenShown(confirm, dlg.get());
        open(ModeInfo);
        EXPECT_TRUE(
            waitFor([&] { return warning.seen && (!*confirmButton || confirm.seen); }, 20000));
        EXPECT_NE(warning.text.find(was), std::string::npos) << warning.text;
        EXPECT_NE(warning.text.find(server.fingerprint()), std::string::npos) << warning.text;
        EXPECT_TRUE(warning.onScreen);
    };
    changed("close", "");
    settle(500);
    EXPECT_FALSE(dlg->Connected());
    EXPECT_EQ(knownHosts(), stored);
    close();
    // Pressing "replace" alone must change nothing; the stored line may go only after the second
    // dialog's "yes".
    changed("replace", "no");
    settle(500);
    EXPECT_FALSE(dlg->Connected());
    EXPECT_EQ(knownHosts(), stored);
    close();
    changed("replace", "yes");
    ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }, 20000));
    EXPECT_EQ(knownHosts(), server.knownHostsLine());
    close();
    // Four openings connected in this test, but Button1Click was called in one of them, so one
    // command is all the endpoint may have heard.
    EXPECT_EQ(server.heard(), "whoami\r\n");
    EXPECT_EQ(server.log().find("Failed password"), std::string::npos);
}

// Every mode over SSH: the same commands as over Telnet, heard by the endpoint;
// the password only in the login.
TEST_F(ConsoleSsh, EachModeSendsItsCommands) {
    sshd::Server server(at("127.0.0.71"));
    ASSERT_EQ(server.start(), "");
    // The key is stored beforehand, so no dialog interrupts the steps.
    sshd::know(server);
    add("127.0.0.71", "1", sshd::kPassword);
    std::string heard;
    // The server's record grows over the whole test, so each step adds its bytes to `heard` and
    // compares the total. After two steps that is the whoami line followed by the showpopup line;
    // a stray byte from an earlier step fails the later ones too.
    const auto step = [&](int mode, const std::function<void()> &act, const std::string &more) {
        open(mode);
        ASSERT_TRUE(waitFor([&] { return dlg->Connected(); }, 20000)) << mode;
        settle(300); // the prompt
        act();
        heard += more;
        EXPECT_TRUE(waitFor([&] { return server.heard() == heard; }, 10000))
            << mode << ": " << server.heard();
        // Skipped when the dialog has already gone away by itself.
        if (dlg->isVisible())
            close();
    };
    step(
        ModeInfo, [&] { dlg->Button1Click(); }, "whoami\r\n");
    step(
        ModeMessage,
        [&] {
            dlg->Edit1->setText(QStringLiteral("Meeting at 15:00"));
            dlg->Button1Click();
        },
        "showpopup \"Meeting at 15:00\"\r\n");
    // One button press, two commands: the mute query is expected ahead of the key.
    step(
        ModeRemote, [&] { dlg->LeftBtnClick(); }, "mute near get\r\nbutton left\r\n");
    step(
        ModeMonitor, [&] { dlg->Button1Click(); }, "advnetstats\r\n");
    step(
        ModeReboot, [&] { dlg->Button1Click(); }, "reboot now\r\n");
    EXPECT_EQ(server.heard().find(sshd::kPassword), std::string::npos);
    EXPECT_EQ(server.log().find("Failed password"), std::string::npos);
}

// A password the device refuses: said in Russian, tried once.
TEST_F(ConsoleSsh, ARefusedPasswordIsSaidAndNotTriedAgain) {
    sshd::Server server(at("127.0.0.72"));
    ASSERT_EQ(server.start(), "");
    sshd::know(server);
    add("127.0.0.72", "2", "not-" + sshd::kPassword);
    open(ModeInfo);
    ASSERT_TRUE(waitFor([&] { return !messages().empty(); }, 20000));
    EXPECT_NE(messages()[0].find(w1251("не приняло пароль")), std::string::npos);
    // Time for a second attempt or a second message to appear, if there were one.
    settle(1500);
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_FALSE(dlg->Connected());
    EXPECT_EQ(server.heard(), "");
    const std::string log = server.log();
    // Counted in the server's log as well, because a silent retry would not show among the
    // messages. Inside the loop `at` is a position in the log and hides the helper of that name.
    int failed = 0;
    for (auto at = log.find("Failed password"); at != std::string::npos;
         at = log.find("Failed password", at + 1))
        ++failed;
    EXPECT_EQ(failed, 1) << log;
}

// The editor's connection row: read back from the list, kept when untouched,
// written when changed; a new device is Telnet.
TEST(EditorConnection, TheRowSavedAndReadBackWithTheRestUnchanged) {
    fakes::FakePlatform fake;
    QTemporaryDir dir;
    TForm1 form((dir.path() + "/codec.dat").toStdString());
    // Set by hand as there is no fixture here, and cleared at the end because the form is a local
    // object.
    Form1 = &form;
    for (const std::string &s :
         {std::string("Hall"), std::string("192.0.2.10"), std::string("2"),
          std::string("Group 500"), std::string("\x01scrambled"), std::string("telnet")})
        form.DeviceList.append(s);
    form.RebuildGrid();
    TForm2 editor(&form);
    // Each case starts from what the one before it saved. Index 0 is Telnet, 1 is SSH, 2 is legacy
    // SSH. The first case keeps "telnet" because nothing changed, while the last one really
    // switches from SSH and so writes an empty field. A semicolon separates the parts of the
    // field, so one inside a user name is stored as %3B.
    struct Case {
        int index;
        QString user;
        std::string reserved;
    } cases[] = {
        {0, "", "telnet"}, // untouched: the stored text as it was
        {1, "", "ssh"},
        {2, QStringLiteral("CORP\\jdoe"), "ssh-legacy;user=CORP\\jdoe"},
        {1, QString::fromUtf8("Иван;1"), "ssh;user=" + w1251("Иван") + "%3B1"},
        {0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reserved);
        form.SelectedDevice = 1;
        // Queued before OpenForEdit, which returns only when the editor closes; the timer fires
        // inside that call, with the row already filled in.
        QTimer::singleShot(0, &editor, [&] {
            editor.ConnectionBox->setCurrentIndex(c.index);
            if (c.index > 0)
                editor.UserEdit->setText(c.user);
            editor.Button1Click();
        });
        editor.OpenForEdit();
        EXPECT_EQ(form.DeviceList.field(1, Reserved), c.reserved);
        // The editor must hand back the scrambled password byte for byte, not scramble it again.
        EXPECT_EQ(form.DeviceList.field(1, Password), "\x01scrambled");
        EXPECT_EQ(form.DeviceList.field(1, ModelText), "Group 500");
        EXPECT_EQ(form.DeviceList.field(1, ModelCode), "2");
    }
    // Read back into the row.
    form.DeviceList.setField(1, Reserved, "ssh-legacy;user=CORP\\jdoe");
    QTimer::singleShot(0, &editor, [&] {
        EXPECT_EQ(editor.ConnectionBox->currentIndex(), 2);
        EXPECT_EQ(editor.UserEdit->text(), QStringLiteral("CORP\\jdoe"));
        // Leaves without saving; this opening only looks at the row.
        editor.reject();
    });
    editor.OpenForEdit();
    QTimer::singleShot(0, &editor, [&] {
        // The last opening showed legacy SSH with a user, so this also checks that adding starts
        // from a fresh row.
        EXPECT_EQ(editor.ConnectionBox->currentIndex(), 0);
        EXPECT_FALSE(editor.UserEdit->isEnabled());
        editor.Edit2->setText(QStringLiteral("Lobby"));
        editor.Edit1->setText(QStringLiteral("192.0.2.11"));
        editor.Button1Click();
    });
    editor.OpenForAdd();
    // Two devices of six strings each; asserted before the second one is read.
    ASSERT_EQ(form.DeviceList.count(), 12);
    EXPECT_EQ(form.DeviceList.field(2, Reserved), "");
    Form1 = nullptr;
}
