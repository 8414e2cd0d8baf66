#include "reach/Sweep.h"

#include "platform/System.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <chrono>
#include <memory>
#include <thread>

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

bool TNew::onUi(const std::function<void()> &step) {
    if (m_stop.load())
        return false;
    // The step is queued to the UI thread (`this` lives there) and this thread
    // waits for it. A UI step takes microseconds, so the wait first spins for a
    // moment before it sleeps: one thread wake-up less per device.
    struct Call {
        std::atomic<bool> done{false};
        bool ran = false;
        QSemaphore finished;
    };
    auto call = std::make_shared<Call>();
    // Released when Qt is done with the queued call, whether it ran or was
    // discarded, so this thread can never wait for a call that will not come.
    std::shared_ptr<void> release(nullptr, [call](void *) {
        call->done.store(true, std::memory_order_release);
        call->finished.release();
    });
    QMetaObject::invokeMethod(
        this,
        [this, call, release = std::move(release), &step] {
            // Re-checked on the UI thread: a stop asked for while the call was
            // queued (window closing) must not touch the window any more.
            if (!m_stop.load() && m_owner) {
                step();
                call->ran = true;
            }
        },
        Qt::QueuedConnection);
    QDeadlineTimer spin(std::chrono::microseconds(200), Qt::PreciseTimer);
    while (!call->done.load(std::memory_order_acquire) && !spin.hasExpired())
        std::this_thread::yield();
    call->finished.acquire();
    return call->ran && !m_stop.load();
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
