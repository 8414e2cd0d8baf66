#pragma once
// Turning the event loop in tests that talk to sockets and windows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <initializer_list>
#include <string>

namespace testwait {

// Keeps the event loop turning until `done` holds; false after `ms`.
template <class Pred> bool waitFor(Pred done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A few turns of the event loop, for what must not happen.
inline void spin(int rounds = 10) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

} // namespace testwait
