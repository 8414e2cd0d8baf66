#pragma once
// Many sessions at once on one thread's event loop, at most a given number
// of them talking at a time: without blocking (the window), or until all have
// finished (the command line, the exporter's worker threads).
#include <QObject>
#include <cstddef>
#include <functional>
#include <vector>

namespace session {

class Session;

class Runner : public QObject {
  public:
    explicit Runner(QObject *parent = nullptr) : QObject(parent) {}
    ~Runner() override;

    // Starts the sessions, up to `jobs` at once, the next as one finishes;
    // returns at once. The sessions must outlive the run.
    void start(std::vector<Session *> sessions, int jobs);
    bool finished() const { return m_done == m_sessions.size(); }
    // Once, when every session has finished.
    std::function<void()> onFinished;

  private:
    void fill();
    void reap();
    void activity();
    void release();

    std::vector<Session *> m_sessions;
    std::vector<Session *> m_active;
    std::size_t m_next = 0, m_done = 0;
    int m_jobs = 1;
    bool m_told = false;
};

// Runs the sessions as above and returns when every one has finished, or
// (`cutMs` > 0) when that much time has passed, whichever comes first.
void runAll(const std::vector<Session *> &sessions, int jobs, int cutMs = 0);

} // namespace session
