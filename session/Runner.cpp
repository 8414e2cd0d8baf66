#include "session/Runner.h"

#include "session/Session.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace session {

Runner::~Runner() {
    release();
}

void Runner::start(std::vector<Session *> sessions, int jobs) {
    release();
    m_sessions = std::move(sessions);
    m_active.clear();
    m_next = m_done = 0;
    m_jobs = std::max(jobs, 1);
    m_told = false;
    fill();
    if (finished())
        reap();
}

void Runner::fill() {
    while (m_active.size() < std::size_t(m_jobs) && m_next < m_sessions.size()) {
        Session *s = m_sessions[m_next++];
        m_active.push_back(s);
        s->onActivity = [this] { activity(); };
        s->onFinished = [this] { reap(); };
        s->start();
    }
}

void Runner::reap() {
    for (auto it = m_active.begin(); it != m_active.end();) {
        if ((*it)->finished()) {
            (*it)->onActivity = (*it)->onFinished = nullptr;
            it = m_active.erase(it);
            ++m_done;
        } else {
            ++it;
        }
    }
    fill();
    if (finished() && !m_told) {
        m_told = true;
        if (onFinished)
            onFinished();
    }
}

// Windows hands timer messages, and with them Qt's posted events, over only
// when no other message waits: an endpoint that floods (data or Telnet options
// alone) would keep every time-out and every queued call of the thread from
// running. So whatever arrives also runs the time-outs that are due and
// counts the sessions that have ended.
void Runner::activity() {
    // A copy, so that nothing a handler does can move the list under it.
    const std::vector<Session *> now = m_active;
    for (Session *s : now)
        if (!s->finished())
            s->fireOverdue();
    reap();
}

void Runner::release() {
    for (Session *s : m_active)
        s->onActivity = s->onFinished = nullptr;
    m_active.clear();
}

void runAll(const std::vector<Session *> &sessions, int jobs, int cutMs) {
    if (sessions.empty())
        return;
    QEventLoop loop;
    Runner runner;
    runner.onFinished = [&loop] { loop.quit(); };
    QTimer cut;
    cut.setSingleShot(true);
    QObject::connect(&cut, &QTimer::timeout, &loop, &QEventLoop::quit);
    runner.start(sessions, jobs);
    if (runner.finished())
        return;
    if (cutMs > 0)
        cut.start(cutMs);
    loop.exec();
}

} // namespace session
