#pragma once
// A command-line loop that runs until the user ends it: while an Interruption
// lives, SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on a Windows console) set
// its flag instead of ending the process, so the loop finishes cleanly.
// PosixInterrupt.cpp and WinInterrupt.cpp implement it. One at a time.
#include <atomic>

namespace platform {

class Interruption {
  public:
    Interruption();  // the flag starts false
    ~Interruption(); // the earlier handling comes back
    Interruption(const Interruption &) = delete;
    Interruption &operator=(const Interruption &) = delete;

    const std::atomic<bool> &requested() const;
    // What the signal does, for a caller of our own (a test, a window, a
    // service's stop control). One made while no Interruption lives is kept
    // for the next: a stop that comes before the loop starts still ends it.
    static void request();
};

} // namespace platform
