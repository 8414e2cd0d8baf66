// Mirvale: start-up creates the four windows in order and runs the message loop.
#include "console/Scramble.h"
#include "platform/Platform.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/MsgForm.h"
#include "ui/PlatformQt.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QDir>
#include <QFont>
#include <QSessionManager>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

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

} // namespace

int main(int argc, char **argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirvale"));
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

    if (QCoreApplication::arguments().contains(QStringLiteral("--documents")))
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
        form1 = std::make_unique<TForm1>();
    } catch (const std::exception &e) {
        messageBox.showError(e.what());
        return 1;
    }
    mainWindow = form1.get();
    TAboutBox about(form1.get());
    TForm2 form2(form1.get());
    TSndTxtForm sndTxtForm(form1.get());
    SndTxtForm = &sndTxtForm;
    platform::quitOnEndRequests(&app);
    // A session manager may end the program without a close: save when it asks.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form1.get(),
                     [f = form1.get()](QSessionManager &) { f->SaveDeviceList(); });
    form1->show();
    // For start-up measurements: report once the window is up, then end.
    if (QCoreApplication::arguments().contains(QStringLiteral("--report-startup"))) {
        QTimer::singleShot(0, &app, [] {
            std::printf("shown rss_kb=%ld\n", platform::residentKb());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    // The dialogs go first; then the main window, which saves the list unless
    // closing it has done so already.
    return app.exec();
}
