#pragma once
// The background sweep: probes every device in list order on a thread of its
// own. Each read of the list and each write to the window is a step that runs
// on the thread that created the sweep (the UI thread) while the sweep waits;
// only the probe runs on the sweep thread.
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <string>

class TNew : public QThread {
    Q_OBJECT
  public:
    struct Steps {
        std::function<void()> begin;
        // Device k if present now: its Name and Address; false past the end.
        std::function<bool(int k, std::string &name, std::string &address)> readDevice;
        std::function<void(int k, bool reachable)> writeStatus;
        std::function<void()> end;
        std::function<bool(const std::string &address)> probe;
    };

    // `owner` is the window the steps act on; once it is gone no step runs.
    // Create on the UI thread.
    TNew(QObject *owner, Steps steps);

    // Starts at the lowest priority; the object deletes itself when done.
    void startSweep();

    // Asks the sweep to stop before its next UI step. Any thread.
    void requestStop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }

    // UI thread: asks the sweep to stop and waits for it to end (at most the
    // probe under way). Runs the sweep's pending UI step meanwhile, so the
    // sweep can never be stuck waiting for a thread that waits for it.
    void stopAndWait();

  protected:
    void run() override;

  private:
    bool onUi(const std::function<void()> &step);

    QPointer<QObject> m_owner;
    Steps m_steps;
    std::atomic<bool> m_stop{false};
};
