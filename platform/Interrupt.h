#pragma once
// A command-line loop that runs until the user ends it: while an Interruption
// lives, SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on a Windows console) set
// its flag instead of ending the process, so the loop finishes cleanly.
// PosixInterrupt.cpp and WinInterrupt.cpp implement it. One at a time.
#include <atomic>

namespace platform {

class Interruption {
  public:
    // The flag starts false. `hangup` (POSIX): SIGHUP is taken too, as a
    // request to read the settings again, instead of ending the process.
    explicit Interruption(bool hangup = false);
    ~Interruption(); // the earlier handling comes back
    Interruption(const Interruption &) = delete;
    Interruption &operator=(const Interruption &) = delete;

    const std::atomic<bool> &requested() const;
    // End requests so far: after the first, a second asks for the end at once.
    const std::atomic<int> &requests() const;
    // SIGHUPs taken so far (none on Windows, nor without `hangup`).
    const std::atomic<int> &hangups() const;
    // What the signal does, for a caller of our own (a test, a window, a
    // service's stop control). One made while no Interruption lives is kept
    // for the next: a stop that comes before the loop starts still ends it.
    static void request();
};

} // namespace platform
