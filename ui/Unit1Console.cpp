// Console commands of the main window: each sets the mode and opens the console.
#include "console/ConsoleMode.h"
#include "console/Outgoing.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/MsgForm.h"
#include "ui/Unit1.h"

using platform::w1251;

// Callers set ConsoleMode first, because the console is opened from inside this call; the mode
// stays set even if the list is empty or the probe fails.
void TForm1::OpenConsole() {
    if (!HasDevices())
        return;
    setLabel2(w1251("Подключение..."));
    repaintNow(); // the text shows while the probe blocks
    // An unset Probe counts as unreachable here, whereas CheckSelectedDevice falls back to
    // ProbeAddress.
    const bool reachable = Probe && Probe(DeviceList.field(SelectedDevice, Address));
    if (!reachable)
        platform::messageBox().show(w1251("Не удалось подключиться к устройству!"));
    else if (SndTxtForm)
        SndTxtForm->exec();
    // Both outcomes end here, so the connecting text is replaced by the device count.
    setCountLabel(w1251("Всего устройств: "));
}

void TForm1::TermInfoClick() {
    ConsoleMode = ModeInfo;
    OpenConsole();
}

void TForm1::ErrClick() {
    ConsoleMode = ModeMonitor;
    OpenConsole();
}

void TForm1::restartClick() {
    ConsoleMode = ModeReboot;
    OpenConsole();
}

void TForm1::SndMsgClick() {
    // OpenConsole checks this too, but the model code is read before it runs.
    if (!HasDevices())
        return;
    if (!console::takesMessages(modelFamily(DeviceList.field(SelectedDevice, ModelCode)))) {
        platform::messageBox().show(
            w1251("Данная функция доступна для кодеков серии RPG только через Web-интерфейс."));
        return;
    }
    // Set only after the model check, so a refusal leaves the previous mode unchanged.
    ConsoleMode = ModeMessage;
    OpenConsole();
}

void TForm1::RemCtrlClick() {
    ConsoleMode = ModeRemote;
    OpenConsole();
}

// Shares the remote-control path, so it too opens in ModeRemote.
void TForm1::VidClick() {
    RemCtrlClick();
}
