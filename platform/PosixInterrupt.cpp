#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

// Set from a signal handler: it must be a lock-free atomic to be safe there.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Whether an Interruption lives, and a request made while none did.
std::atomic<bool> g_live{false};
std::atomic<bool> g_early{false};

struct sigaction g_savedInt, g_savedTerm;

void onEnd(int) {
    g_requested.store(true);
}

} // namespace

Interruption::Interruption() {
    g_requested = false;
    g_live = true;
    if (g_early.exchange(false))
        g_requested = true;
    struct sigaction action {};
    action.sa_handler = onEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // our waits are short and look at the flag after each
    ::sigaction(SIGINT, &action, &g_savedInt);
    ::sigaction(SIGTERM, &action, &g_savedTerm);
}

Interruption::~Interruption() {
    g_live = false;
    ::sigaction(SIGINT, &g_savedInt, nullptr);
    ::sigaction(SIGTERM, &g_savedTerm, nullptr);
}

void Interruption::request() {
    g_requested.store(true);
    if (!g_live)
        g_early = true;
}

const std::atomic<bool> &Interruption::requested() const {
    return g_requested;
}

} // namespace platform
