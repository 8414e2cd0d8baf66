// Mirvale: start-up creates the four windows in order and runs the message loop.
#include "console/Scramble.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/PlatformQt.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <exception>
#include <memory>

int main(int argc, char **argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirvale"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mirvale"));
    QApplication::setQuitOnLastWindowClosed(true);

    platform::QtMessageBox messageBox;
    platform::QtSound sound;
    platform::QtSleeper sleeper;
    platform::QtClipboard clipboard;
    platform::RecordedKeyboardLayout keyboardLayout;
    platform::services() = {&messageBox, &sound, &sleeper, &clipboard, &keyboardLayout, nullptr};

    const std::string tableError =
        scramble::loadOrCreate(scramble::defaultSettingsPath(), ScrambleTable);
    if (!tableError.empty())
        messageBox.showError(tableError);

    std::unique_ptr<TForm1> form1;
    try {
        form1 = std::make_unique<TForm1>();
    } catch (const std::exception &e) {
        messageBox.showError(e.what());
        return 1;
    }
    TAboutBox about(form1.get());
    TForm2 form2(form1.get());
    form1->show();
    return app.exec();
}
