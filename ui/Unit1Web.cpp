// Web pages and ping window of the main window.
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/Unit1.h"
#include "web/PageAddress.h"

namespace {

// Builds the launch from the selected device as it is now and hands it to the
// shell; nothing waits for or watches what starts.
void launch(TForm1 &form, web::Command command) {
    const int s = form.SelectedDevice;
    const auto request = web::request(command, form.DeviceList.field(s, Address),
                                      form.DeviceList.field(s, ModelCode), &form);
    if (request)
        platform::shell().execute(*request);
    else
        platform::messageBox().show(
            platform::w1251("Модель устройства в списке не распознана, поэтому адрес этой "
                            "страницы неизвестен. Укажите модель командой «Изменить»."));
}

} // namespace

void TForm1::StringGrid1DblClick() {
    if (!HasDevices()) {
        platform::messageBox().show(platform::w1251("Добавьте в список устройство."));
        return;
    }
    SelectedDevice = currentRow();
    launch(*this, web::Command::HomePage);
}

void TForm1::BitBtn3Click() {
    if (HasDevices())
        launch(*this, web::Command::HomePage);
}

void TForm1::BitBtn4Click() {
    if (HasDevices())
        launch(*this, web::Command::RemoteControl);
}

void TForm1::BitBtn5Click() {
    if (HasDevices())
        launch(*this, web::Command::CameraSettings);
}

// No empty-list test: the button may still show after the list was emptied,
// and then SelectedDevice names no device.
void TForm1::WebDirClick() {
    if (SelectedDevice >= 1 && SelectedDevice <= DeviceList.devices())
        launch(*this, web::Command::WebDirector);
}

void TForm1::BitBtn7Click() {
    if (HasDevices())
        launch(*this, web::Command::Ping);
}

void TForm1::Ping2Click() {
    if (HasDevices())
        launch(*this, web::Command::Ping);
}
