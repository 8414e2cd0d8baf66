// Mirvale: start-up creates the four windows in order and runs the message loop.
#include "console/Scramble.h"
#include "platform/Platform.h"
#include "platform/PosixShell.h"
#include "platform/Text.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/MsgForm.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramIcon.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QDir>
#include <QFont>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

int g_signalPipe[2] = {-1, -1};
bool g_quitAsked = false; // a signal came; read on the user-interface thread only

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// A terminate, an interrupt or the end of the session ends the program the
// normal way, so the list is saved as at any other end.
void quitOnTerminateSignals(QObject *owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        g_quitAsked = true;
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

// Started from the desktop menu or a shortcut: the list lives in the user's
// Documents/Mirvale, made on first start. From a terminal the program keeps
// its rule, the codec.dat of the working directory.
void enterDocumentsFolder(platform::MessageBox &messageBox) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString dir = QDir(docs.isEmpty() ? QDir::homePath() : docs).filePath("Mirvale");
    if (QDir().mkpath(dir) && QDir::setCurrent(dir))
        return;
    messageBox.showError(platform::w1251("Не удалось открыть папку ") +
                         platform::fromDisplay(QDir::toNativeSeparators(dir)).value_or("Mirvale") +
                         platform::w1251(". Список устройств читается из текущей папки."));
}

// Runs `step` once from the event loop, after the widget's first paint.
void afterFirstPaint(QWidget *widget, std::function<void()> step) {
    class Watch : public QObject {
      public:
        Watch(QWidget *widget, std::function<void()> step)
            : QObject(widget), m_step(std::move(step)) {
            widget->installEventFilter(this);
        }
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint && m_step) {
                QTimer::singleShot(0, parent(), std::exchange(m_step, nullptr));
                deleteLater();
            }
            return false;
        }

      private:
        std::function<void()> m_step;
    };
    new Watch(widget, std::move(step));
}

void reportMemory(const char *what) {
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    std::printf("%s rss_kb=%ld\n", what, resident * (sysconf(_SC_PAGESIZE) / 1024));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    TApplication app(argc, argv);
    // First: a signal while the windows are still being made must not kill
    // the program; it ends it the normal way once the loop runs.
    quitOnTerminateSignals(&app);
    QApplication::setApplicationName(QStringLiteral("Mirvale"));
#ifdef MIRVALE_APP_ID
    // Names the menu entry, so a Wayland dock shows its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(MIRVALE_APP_ID));
#endif
    // Where Tahoma is missing, a face of Arial's widths keeps the captions
    // inside their controls (DejaVu Sans is much wider). The windows' captions
    // stand alone, without the program's name added.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("Liberation Sans"),
                                                          QStringLiteral("DejaVu Sans Condensed")});
    QApplication::setQuitOnLastWindowClosed(true);

    platform::QtMessageBox messageBox;
    platform::QtSound sound;
    platform::QtSleeper sleeper;
    platform::QtClipboard clipboard;
    platform::RecordedKeyboardLayout keyboardLayout;
    platform::PosixShell shell;
    platform::services() = {&messageBox, &sound, &sleeper, &clipboard, &keyboardLayout, &shell};

    if (QCoreApplication::arguments().contains(QStringLiteral("--documents")))
        enterDocumentsFolder(messageBox);

    const std::string tableError =
        scramble::loadOrCreate(scramble::defaultSettingsPath(), ScrambleTable);
    if (!tableError.empty()) {
        // Never store a password in the clear: this session scrambles with a
        // table of its own (its passwords will not read back in a later one).
        for (std::size_t got = 0; got < ScrambleTable.size();) {
            const ssize_t n =
                ::getrandom(ScrambleTable.data() + got, ScrambleTable.size() - got, 0);
            if (n > 0)
                got += std::size_t(n);
            else if (errno != EINTR)
                break;
        }
        messageBox.showError(tableError);
    }

    std::unique_ptr<TForm1> form1;
    try {
        form1 = std::make_unique<TForm1>();
    } catch (const std::exception &e) {
        messageBox.showError(e.what());
        return 1;
    }
    TAboutBox about(form1.get(), Content::Later);
    TForm2 form2(form1.get(), Content::Later);
    TSndTxtForm sndTxtForm(form1.get(), nullptr, Content::Later);
    SndTxtForm = &sndTxtForm;
    // A session manager may end the program without a close: save when it asks.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form1.get(),
                     [f = form1.get()](QSessionManager &) { f->SaveDeviceList(); });
    form1->show();
    // The main window comes up first; what the dialogs hold and the program's
    // icon are made ready right after its first paint, before the user can
    // reach any of them. For start-up measurements the program says when its
    // window is up and when the rest is ready, then ends.
    const bool report = QCoreApplication::arguments().contains(QStringLiteral("--report-startup"));
    afterFirstPaint(form1.get(), [&about, &form2, &sndTxtForm, report] {
        if (report)
            reportMemory("shown");
        QApplication::setWindowIcon(programIcon());
        about.ensureContent();
        form2.ensureContent();
        sndTxtForm.ensureContent();
        if (report) {
            reportMemory("ready");
            QCoreApplication::quit();
        }
    });
    // For checks of an installed program: sweep the list as the sweep button
    // does once the window is up, print each address and its status, then end.
    if (QCoreApplication::arguments().contains(QStringLiteral("--report-sweep"))) {
        TForm1 *form = form1.get();
        QTimer::singleShot(0, form, [form] {
            form->BitBtn6->click();
            auto *wait = new QTimer(form);
            QObject::connect(wait, &QTimer::timeout, form, [form] {
                if (form->sweep || !form->BitBtn6->isEnabled())
                    return;
                for (int row = 1; row < form->gridRowCount(); ++row)
                    std::printf("%s\t%s\n", form->cell(1, row).c_str(), form->cell(3, row).c_str());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
            wait->start(20);
        });
    }
    // A signal seen before the loop ran (under a start-up message box, whose
    // own loop a quit does not end) ends the program as soon as it runs.
    if (g_quitAsked)
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    // The dialogs go first; then the main window, which saves the list unless
    // closing it has done so already.
    return app.exec();
}
