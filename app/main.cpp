// Mirvale: start-up creates the four windows in order and runs the message loop.
#include "app/CommandLine.h"
#include "console/Scramble.h"
#include "platform/Platform.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "registry/ListFolder.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/MsgForm.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramIcon.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QFont>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Started from the desktop menu or a shortcut: the list lives in the user's
// Documents/Mirvale, made on first start. From a terminal the program keeps
// its rule, the codec.dat of the working directory.
void enterDocumentsFolder(platform::MessageBox &messageBox) {
    const std::string failed = listfolder::enterDocumentsFolder();
    if (failed.empty())
        return;
    messageBox.showError(platform::w1251("Не удалось открыть папку ") +
                         platform::fromDisplay(QString::fromStdString(failed)).value_or("Mirvale") +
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
    std::printf("%s rss_kb=%ld\n", what, platform::residentKb());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    // --help and --version need no window, nor a display to put one on.
    if (const std::optional<int> answered = commandline::answerAlone(argc, argv))
        return *answered;
    TApplication app(argc, argv);
    // First: a signal while the windows are still being made must not kill
    // the program; it ends it the normal way once the loop runs.
    platform::quitOnEndRequests(&app);
    int refused = 0;
    const std::optional<commandline::Options> options =
        commandline::read(QCoreApplication::arguments(), refused);
    if (!options)
        return refused;
#ifdef MIRVALE_APP_ID
    // Names the menu entry, so a Wayland dock shows its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(MIRVALE_APP_ID));
#endif
    for (const auto &[family, standIns] : platform::fontStandIns())
        QFont::insertSubstitutions(family, standIns);
    QApplication::setQuitOnLastWindowClosed(true);

    TForm1 *mainWindow = nullptr;
    platform::QtMessageBox messageBox;
    platform::QtSound toolkitSound;
    platform::QtClipboard clipboard;
    // A launch's owner is the main window; the shell wants its native handle.
    platform::SystemFacilities system =
        platform::systemFacilities([&mainWindow](const void *owner) {
            return mainWindow && owner == mainWindow ? reinterpret_cast<void *>(mainWindow->winId())
                                                     : nullptr;
        });
    platform::services() = {&messageBox,
                            system.sound ? system.sound.get() : &toolkitSound,
                            system.sleeper.get(),
                            &clipboard,
                            system.keyboardLayout.get(),
                            system.shell.get()};

    if (options->documents)
        enterDocumentsFolder(messageBox);

    const std::string tableError =
        scramble::loadOrCreate(scramble::defaultSettingsPath(), ScrambleTable);
    if (!tableError.empty()) {
        // Never store a password in the clear: this session scrambles with a
        // table of its own (its passwords will not read back in a later one).
        ScrambleTable = scramble::randomTable();
        messageBox.showError(tableError);
    }

    std::unique_ptr<TForm1> form1;
    try {
        form1 = std::make_unique<TForm1>("codec.dat", nullptr,
                                         options->reportStartup || options->reportSweep);
    } catch (const std::exception &e) {
        messageBox.showError(e.what());
        return 1;
    }
    mainWindow = form1.get();
    // Runs made for measuring leave the list exactly as they found it.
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
    afterFirstPaint(form1.get(), [&about, &form2, &sndTxtForm, report = options->reportStartup] {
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
    if (options->reportSweep) {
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
    if (platform::endRequested())
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    // The dialogs go first; then the main window, which saves the list unless
    // closing it has done so already.
    return app.exec();
}
