#include "reach/Sweep.h"

#include "platform/System.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

TNew::TNew(QObject *owner, Steps steps) : m_owner(owner), m_steps(std::move(steps)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TNew::startSweep() {
    start(QThread::LowestPriority);
}

void TNew::stopAndWait() {
    requestStop();
    // A step already posted must be delivered, or the sweep would wait for it
    // for ever while we wait for the sweep. Only this object's own calls are
    // delivered here, nothing else of the window.
    while (!wait(QDeadlineTimer(5)))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Runs `step` on the UI thread (`this` lives there) and waits for it. False
// when the sweep is to stop: asked before the call, or while it was queued
// (the window closing), in which case the step never touches the window. A
// call Qt discards releases the wait as well.
bool TNew::onUi(const std::function<void()> &step) {
    bool ran = false;
    if (!m_stop.load())
        QMetaObject::invokeMethod(
            this,
            [&] {
                if (!m_stop.load() && m_owner) {
                    step();
                    ran = true;
                }
            },
            Qt::BlockingQueuedConnection);
    return ran && !m_stop.load();
}

void TNew::run() {
    platform::lowerThreadPriority();
    if (!onUi(m_steps.begin))
        return;
    int k = 1;
    bool present = false;
    std::string name, address;
    if (!onUi([&] { present = m_steps.readDevice(k, name, address); }))
        return;
    while (present) {
        const bool reachable = m_steps.probe ? m_steps.probe(address) : false;
        // Writing device k and reading device k+1 are two steps back to back
        // on the UI thread; one wake-up of each thread serves both.
        const int next = k + 1;
        if (!onUi([&] {
                m_steps.writeStatus(k, reachable);
                present = m_steps.readDevice(next, name, address);
            }))
            return;
        k = next;
    }
    onUi(m_steps.end);
}
