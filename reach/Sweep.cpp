#include "reach/Sweep.h"

#include "platform/System.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <atomic>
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

namespace {

// A one-shot "done" one thread waits for and another gives. A UI step takes
// microseconds, so the wait spins a moment before it sleeps: one thread
// wake-up less per device.
class Done {
  public:
    void give() {
        m_given.store(true, std::memory_order_release);
        m_wake.release();
    }
    void wait() {
        QDeadlineTimer spin(std::chrono::microseconds(200), Qt::PreciseTimer);
        while (!m_given.load(std::memory_order_acquire) && !spin.hasExpired())
            std::this_thread::yield();
        m_wake.acquire();
    }

  private:
    std::atomic<bool> m_given{false};
    QSemaphore m_wake;
};

// Gives `done` when the queued call is destroyed: after it ran, or unrun when
// Qt discards it (its receiver gone). The waiter can never wait for nothing.
struct GiveOnDestroy {
    std::shared_ptr<Done> done;
    GiveOnDestroy(std::shared_ptr<Done> d) : done(std::move(d)) {}
    GiveOnDestroy(GiveOnDestroy &&other) noexcept : done(std::move(other.done)) {}
    GiveOnDestroy(const GiveOnDestroy &other) = delete;
    ~GiveOnDestroy() {
        if (done)
            done->give();
    }
};

} // namespace

// One blocking call: `step` runs on the UI thread (`this` lives there) while
// the sweep thread waits. False when the sweep is to stop, asked before the
// call or while it was queued (the window closing): the step then never
// touches the window.
bool TNew::onUi(const std::function<void()> &step) {
    if (m_stop.load())
        return false;
    auto done = std::make_shared<Done>();
    bool ran = false;
    QMetaObject::invokeMethod(
        this,
        [this, &step, &ran, guard = GiveOnDestroy(done)] {
            if (!m_stop.load() && m_owner) {
                step();
                ran = true;
            }
        },
        Qt::QueuedConnection);
    done->wait();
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
