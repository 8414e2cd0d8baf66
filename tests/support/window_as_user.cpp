// The main window over codec.dat in the working directory, run by a test as
// another user so that the folder's permissions apply, or as a second copy of
// the program: it does one thing and prints what the user would see
// (messages, the count label) as raw bytes.
//   window_as_user edit TEXT   ModelText of device 1 := TEXT, then the window closes
//   window_as_user erase       deletes device 1 (the only one), then the window closes
//   window_as_user show        the window opens and closes
#include "platform/Platform.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
struct PrintedMessageBox : platform::MessageBox {
    void show(const std::string &text) override { std::printf("message: %s\n", text.c_str()); }
};
} // namespace

int main(int argc, char **argv) {
    // As the window tests run (offscreen; minimal on Windows, which has no offscreen).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", MIRVALE_TEST_QPA);
    QApplication app(argc, argv);
    PrintedMessageBox messageBox;
    platform::services().messageBox = &messageBox;
    if (argc < 2)
        return 2;
    auto form = std::make_unique<TForm1>();
    form->Probe = [](const std::string &) { return false; };
    if (std::strcmp(argv[1], "edit") == 0 && argc > 2) {
        form->DeviceList.setField(1, ModelText, argv[2]);
    } else if (std::strcmp(argv[1], "erase") == 0) {
        form->SelectedDevice = 1;
        form->BitBtn2Click();
    }
    std::printf("devices: %d\nlabel: %s\n", form->DeviceCount() / kFieldsPerDevice,
                form->label2Text().c_str());
    form.reset();
    std::fflush(stdout);
    return 0;
}
