#include "platform/Interrupt.h"

#include <windows.h>

namespace platform {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_requests{0};
std::atomic<int> g_hangups{0}; // Windows has no SIGHUP: stays 0
// Whether an Interruption lives, and a request made while none did.
std::atomic<bool> g_live{false};
std::atomic<bool> g_early{false};

// Runs on a thread the system makes for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // closing the console or logging off: the system's way
    g_requested.store(true);
    ++g_requests;
    return TRUE;
}

} // namespace

Interruption::Interruption(bool) {
    g_requested = false;
    g_requests = 0;
    g_live = true;
    if (g_early.exchange(false)) {
        g_requested = true;
        g_requests = 1;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Interruption::~Interruption() {
    g_live = false;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void Interruption::request() {
    g_requested.store(true);
    ++g_requests;
    if (!g_live)
        g_early = true;
}

const std::atomic<bool> &Interruption::requested() const {
    return g_requested;
}

const std::atomic<int> &Interruption::requests() const {
    return g_requests;
}

const std::atomic<int> &Interruption::hangups() const {
    return g_hangups;
}

} // namespace platform
