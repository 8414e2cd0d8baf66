#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

// Set from a signal handler: it must be a lock-free atomic to be safe there.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction g_savedInt, g_savedTerm;

void onEnd(int) {
    g_requested.store(true);
}

} // namespace

Interruption::Interruption() {
    g_requested = false;
    struct sigaction action {};
    action.sa_handler = onEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // our waits are short and look at the flag after each
    ::sigaction(SIGINT, &action, &g_savedInt);
    ::sigaction(SIGTERM, &action, &g_savedTerm);
}

Interruption::~Interruption() {
    ::sigaction(SIGINT, &g_savedInt, nullptr);
    ::sigaction(SIGTERM, &g_savedTerm, nullptr);
}

void Interruption::request() {
    g_requested.store(true);
}

const std::atomic<bool> &Interruption::requested() const {
    return g_requested;
}

} // namespace platform
