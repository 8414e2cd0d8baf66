#include "platform/Interrupt.h"

#include <windows.h>

namespace platform {

namespace {

std::atomic<bool> g_requested{false};

// Runs on a thread the system makes for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // closing the console or logging off: the system's way
    g_requested.store(true);
    return TRUE;
}

} // namespace

Interruption::Interruption() {
    g_requested = false;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Interruption::~Interruption() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void Interruption::request() {
    g_requested.store(true);
}

const std::atomic<bool> &Interruption::requested() const {
    return g_requested;
}

} // namespace platform
