// Reachability commands of the main window: the single check and the sweep.
#include "platform/Text.h"
#include "reach/Probe.h"
#include "reach/Sweep.h"
#include "ui/Unit1.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

using platform::w1251;

namespace {

constexpr int kStatusColumn = 3;
constexpr int kLabelLeftAtRest = 210;
constexpr int kLabelLeftSweeping = 5;

void setLabelColour(QLabel *label, const QColor &colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

const char *statusText(bool reachable) {
    return reachable ? "Online" : "Offline";
}

} // namespace

void TForm1::CheckSelectedDevice() {
    if (!HasDevices())
        return;
    const std::string address = DeviceList.field(SelectedDevice, Address);
    const bool reachable = Probe ? Probe(address) : ProbeAddress(address);
    setCell(kStatusColumn, SelectedDevice, statusText(reachable));
}

void TForm1::BitBtn6Click() {
    if (!HasDevices())
        return;
    BitBtn6->setEnabled(false);
    TNew::Steps steps;
    steps.begin = [this] { SweepBegin(); };
    steps.readDevice = [this](int k, std::string &name, std::string &address) {
        return SweepReadDevice(k, name, address);
    };
    steps.writeStatus = [this](int k, bool reachable) { SweepWriteStatus(k, reachable); };
    steps.end = [this] { SweepEnd(); };
    // The sweep keeps its own copy: the probe is called on the sweep thread.
    steps.probe = Probe ? Probe : std::function<bool(const std::string &)>(ProbeAddress);
    TNew *thread = new TNew(this, std::move(steps));
    sweep = thread;
    // A sweep that has just enabled the button may still be ending when the
    // next one starts; only forget the one that is ours.
    connect(thread, &QObject::destroyed, this, [this, thread] {
        if (sweep == thread)
            sweep = nullptr;
    });
    thread->startSweep();
}

void TForm1::SweepBegin() {
    BitBtn6->setEnabled(false);
    setLabelColour(Label2, Qt::red);
    Label2->move(kLabelLeftSweeping, Label2->y());
    repaintNow();
}

bool TForm1::SweepReadDevice(int k, std::string &name, std::string &address) {
    // Present while the list holds its Address string.
    if (!DeviceList.has(DeviceRecord(k, Address)))
        return false;
    name = DeviceList.field(k, Name);
    address = DeviceList.field(k, Address);
    setLabel2(w1251("Опрос удалённых устройств: ") + name);
    return true;
}

void TForm1::SweepWriteStatus(int k, bool reachable) {
    if (k < gridRowCount())
        setCell(kStatusColumn, k, statusText(reachable));
}

void TForm1::SweepEnd() {
    setLabelColour(Label2, palette().color(QPalette::WindowText));
    Label2->move(kLabelLeftAtRest, Label2->y());
    setCountLabel(w1251("Всего устройств: "));
    BitBtn6->setEnabled(true);
}

void TForm1::StopSweep() {
    if (!sweep)
        return;
    TNew *thread = sweep;
    sweep = nullptr;
    thread->stopAndWait();
    // Finished: delete it now rather than leave it to an event loop that may
    // never run again; its queued deleteLater goes with it.
    delete thread;
}
